# The PowerPC block-CRC agent (32-bit PowerPC, either byte order): the
# CRC-32 register update over a block of flash, one table step per byte in
# ascending address order, read a 32-bit word at a time. The driver
# downloads it, sets a 32-bit breakpoint on its last unit and loads:
#
#   r1  the 256-entry CRC table in target RAM
#   r3  the CRC register: 0xFFFFFFFF; the result (not complemented)
#   r4  the first word of the block; +4 per word
#   r5  the last word of the block (block address + size - 4)
#
# It also changes r2, r7 and CR0, and nothing else. The walk goes on while
# the word just summed lies below r5, so it ends after the word at r5.
#
# Each word's four bytes are taken by one shift each (a rotate-and-mask),
# at byte offsets 0x04, 0x1C, 0x34 and 0x4C: here r7 shifted right into r2
# by 0, 8, 16 and 24 bits, which brings the bytes into bits 7..0 in address
# order on a little-endian target. For a big-endian target the driver
# replaces those four units with the same shift of r7 into r2 by 24, 16, 8
# and 0 bits (0x54E2463E, 0x54E2843E, 0x54E2C23E, 0x54E2003E). Every other
# unit means the same in either byte order.
#
# It ends at `done`, the last unit (byte offset 116), a no-op reached only
# once the last word has been summed. Size: 120 bytes.
	.text
powerpc_crc:
word:
	lwz	r7, 0(r4)

# One byte of the word in r7: crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8).
# r7 >> shift, written as the rotate-and-mask that also takes a shift of 0.
	.macro	step shift
	rlwinm	r2, r7, (32 - \shift) & 31, \shift, 31	# the byte, in bits 7..0
	xor	r2, r2, r3
	rlwinm	r2, r2, 2, 22, 29	# ((crc ^ byte) & 0xff) * 4
	lwzx	r2, r1, r2		# table entry
	srwi	r3, r3, 8
	xor	r3, r3, r2
	.endm

	.if	. - powerpc_crc != 0x04
	.error	"the first byte's shift must be at byte offset 0x04"
	.endif
	step	0
	.if	. - powerpc_crc != 0x1c
	.error	"the second byte's shift must be at byte offset 0x1C"
	.endif
	step	8
	.if	. - powerpc_crc != 0x34
	.error	"the third byte's shift must be at byte offset 0x34"
	.endif
	step	16
	.if	. - powerpc_crc != 0x4c
	.error	"the fourth byte's shift must be at byte offset 0x4C"
	.endif
	step	24

	cmplw	r4, r5			# was this the word at r5?
	addi	r4, r4, 4
	blt	word			# no: the next word
	nop				# padding to the agent's size

	.if	. - powerpc_crc != 116
	.error	"the final no-op must be the unit at byte offset 116"
	.endif
done:
	nop
