# The MPC560xS program agent: runs from target RAM and programs a buffer
# that the client has already placed in RAM into the serial flash, page by
# page through the Quad-SPI module, in one run. The driver downloads it,
# sets a 16-bit breakpoint on its last unit and loads its registers:
#
#   r1   end of the data in RAM (exclusive)
#   r2   command word of a full page: 0x01000002 (256 data bytes, 0x02)
#   r3   flash address of the next page; +256 per full page issued
#   r4   next word of the data in RAM; starts at the buffer's start
#   r5   base of the Quad-SPI registers
#   r6   write-enable command word: 0x00000006
#   r7   SR busy mask: 0x00000001
#   r8   SR transmit-buffer-full mask: 0x08000000
#   r11  full pages issued so far (starts at 0)
#   r12  read-status command word: 0x00010005
#   r15  address at which the module shows the received bytes
#   r17  command word of the last, partial page: ((length & 0xFF) << 16) | 0x02
#   r18  number of full pages: length >> 8
#   r19  0, not read
#   r22  bytes queued for the current command (starts at 0)
#
# It also changes r0, r9, r10, r13 and CR0, and nothing else. It ends at
# `done`, the last unit (byte offset 224), a branch to itself, which it
# reaches only when r4 has met r1, so when every byte has been programmed.
# The length must be positive and a multiple of 4 (the driver checks), and
# the flash address a page start, so that no command wraps within a page.
#
# Quad-SPI registers at r5: MCR 0x000, SFAR 0x100, ICR 0x104 (a write
# starts a command: data bytes in bits 31..16, the code in bits 15..0),
# TBDR 0x154, SR 0x15C (bit 0 busy, bit 16 received data, bit 27 transmit
# buffer full), FR 0x160 (write 1 to clear). The flash's status byte reads
# at r15 in bits 31..24; its write-in-progress flag is bit 24 of the word.
#
# Size and forms: the agent is 226 bytes, as its descriptor announces (the
# assembler checks that the final branch falls at 224). Loops inside a
# block close with 16-bit branches; every other instruction, the branches
# from block to block included, is in its 32-bit form.
	.text
mpc560xs_program:

# Fill: queue words of the page ahead of its command, while the transmit
# buffer has room, up to the end of the data or a 256-byte boundary in RAM.
fill:
	e_lwz	r9, 0(r4)
	e_stw	r9, 0x154(r5)		# TBDR
	e_add16i r4, r4, 4
	e_add16i r22, r22, 4
	cmplw	r4, r1			# end of the data
	e_beq	write_enable
	e_andi.	r0, r4, 0xff		# 256-byte boundary
	e_beq	write_enable
	e_lwz	r0, 0x15c(r5)		# SR & r8 == r8: the buffer is full
	and	r0, r0, r8
	cmplw	r0, r8
	se_bne	fill

# Write enable, and wait until the module has sent it.
write_enable:
	e_stw	r6, 0x104(r5)		# ICR
1:	e_lwz	r0, 0x15c(r5)		# wait while SR & r7 == r7
	and	r0, r0, r7
	cmplw	r0, r7
	se_beq	1b

# Page program at r3: the last, partial page (r17) once all full pages are
# issued, else a full page (r2), which advances r11 and r3. The command
# word's bits 31..16 are the bytes it takes, kept in r10.
	e_stw	r3, 0x100(r5)		# SFAR
	mr	r0, r17
	cmplw	r11, r18
	e_beq	issue
	e_add16i r11, r11, 1
	e_add16i r3, r3, 256
	mr	r0, r2
issue:
	e_stw	r0, 0x104(r5)		# ICR
	e_srwi	r10, r0, 16

# Feed: the rest of the command's words, one each time the transmit buffer
# has room, until r22 bytes have been queued for it.
feed:
	cmplw	r22, r10
	e_beq	wait_idle
2:	e_lwz	r0, 0x15c(r5)		# wait while SR bit 27 (buffer full)
	e_and2is. r0, 0x0800
	se_bne	2b
	e_lwz	r9, 0(r4)
	e_stw	r9, 0x154(r5)		# TBDR
	e_add16i r4, r4, 4
	e_add16i r22, r22, 4
	se_b	feed

# Wait until the module has sent the page, then read the flash's status
# until write-in-progress clears, waiting for the module again each time.
wait_idle:
	e_lwz	r0, 0x15c(r5)		# wait while SR & r7 == r7
	and	r0, r0, r7
	cmplw	r0, r7
	se_beq	wait_idle
	e_lwz	r0, 0(r5)		# MCR | 0x400 empties the receive buffer
	e_or2i	r0, 0x400
	e_stw	r0, 0(r5)
	e_stw	r12, 0x104(r5)		# ICR: read status, one byte
3:	e_lwz	r0, 0x15c(r5)		# wait while SR & r7 == r7
	and	r0, r0, r7
	cmplw	r0, r7
	se_beq	3b
4:	e_lwz	r0, 0x15c(r5)		# wait until SR bit 16 (data received)
	e_and2is. r0, 0x0001
	se_beq	4b
	e_lwz	r13, 0(r15)		# the status byte, in bits 31..24
	e_lwz	r0, 0x160(r5)		# FR | 0x10000: the data is taken
	e_or2is	r0, 0x0001
	e_stw	r0, 0x160(r5)
	e_and2is. r13, 0x0100		# bit 24: write in progress
	se_bne	wait_idle

# Next page, until the data is used up.
	e_li	r22, 0
	cmplw	r4, r1
	e_bne	fill

	.if	. - mpc560xs_program != 224
	.error	"the final branch must be the unit at byte offset 224"
	.endif
done:
	se_b	done
