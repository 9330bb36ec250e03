# A page-programming loop in the manner of the driver's program agent, with
# its register interface:
#   r1 end of the data in RAM (exclusive)    r2  full-page command word
#   r3 flash address (+256 per full page)     r4  start of the data in RAM
#   r5 Quad-SPI base                          r6  write-enable command word
#   r7 SR busy mask                           r8  SR transmit-full mask
#   r11 full pages issued                     r12 read-status command word
#   r15 receive window                        r17 command word of the last page
#   r18 number of full pages                  r22 bytes queued for the command
# r9, r10 and r13 are its scratch registers. It ends at `done`.
	.text
	.globl agent
agent:
fill:				# queue words until the end, a page boundary or a full buffer
	e_lwz r9, 0(r4)
	e_stw r9, 0x154(r5)
	se_addi r4, 4
	e_add16i r22, r22, 4
	cmplw r4, r1
	e_beq write_enable
	e_andi. r9, r4, 0xff
	e_beq write_enable
	e_lwz r9, 0x15c(r5)
	and r9, r9, r8
	cmplw r9, r8
	e_bne fill
write_enable:
	e_stw r6, 0x104(r5)
1:	e_lwz r9, 0x15c(r5)
	and r9, r9, r7
	cmplw r9, r7
	e_beq 1b
	e_stw r3, 0x100(r5)
	cmplw r11, r18
	e_bne full_page
	e_stw r17, 0x104(r5)
	e_srwi r10, r17, 16
	e_b feed
full_page:
	e_add16i r11, r11, 1
	e_add16i r3, r3, 256
	e_stw r2, 0x104(r5)
	e_li r10, 256
feed:				# the rest of the command's words, as the buffer drains
	cmplw r22, r10
	e_beq wait_sent
2:	e_lwz r9, 0x15c(r5)
	e_and2is. r9, 0x0800
	e_bne 2b
	e_lwz r9, 0(r4)
	e_stw r9, 0x154(r5)
	se_addi r4, 4
	e_add16i r22, r22, 4
	e_b feed
wait_sent:
	e_lwz r9, 0x15c(r5)
	and r9, r9, r7
	cmplw r9, r7
	e_beq wait_sent
				# read the flash's status until write-in-progress clears
	e_lwz r9, 0(r5)
	e_or2i r9, 0x400
	e_stw r9, 0(r5)
	e_stw r12, 0x104(r5)
3:	e_lwz r9, 0x15c(r5)
	and r9, r9, r7
	cmplw r9, r7
	e_beq 3b
4:	e_lwz r9, 0x15c(r5)
	e_and2is. r9, 0x0001
	e_beq 4b
	e_lwz r13, 0(r15)
	e_lwz r9, 0x160(r5)
	e_or2is r9, 0x0001
	e_stw r9, 0x160(r5)
	e_and2is. r13, 0x0100
	e_bne wait_sent
	e_li r22, 0
	cmplw r4, r1
	e_bne fill
	.globl done
done:
	se_b done
