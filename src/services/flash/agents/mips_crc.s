# The MIPS block-CRC agent (MIPS32, either byte order): the CRC-32
# register update over a block of flash, one table step per byte in
# ascending address order, read a 32-bit word at a time. The driver
# downloads it, sets a 32-bit breakpoint on its last unit and loads:
#
#   $1 (at)  the 256-entry CRC table in target RAM
#   $3 (v1)  the CRC register: 0xFFFFFFFF; the result (not complemented)
#   $4 (a0)  the first word of the block; +4 per word
#   $5 (a1)  the last word of the block (block address + size - 4)
#
# It also changes $2 (v0) and $7 (a3), and nothing else. The walk goes on
# while the word just summed is not the last, so $5 - $4 must be a multiple
# of 4 (the driver sends only blocks whose size is).
#
# Each word's four bytes are taken by one shift each, at byte offsets 0x04,
# 0x24, 0x44 and 0x64: here by 0, 8, 16 and 24 bits, which takes them in
# address order on a little-endian target. For a big-endian target the
# driver replaces those four units with the same shift of $7 into $2 by 24,
# 16, 8 and 0 bits (0x00071602, 0x00071402, 0x00071202, 0x00071002). Every
# other unit means the same in either byte order.
#
# It ends at `done`, the last unit (byte offset 140), a no-op reached only
# once the last word has been summed. Size: 144 bytes.
	.set	noreorder
	.set	noat
	.text
mips_crc:
word:
	lw	$7, 0($4)

# One byte of the word in $7: crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8).
	.macro	step shift
	srl	$2, $7, \shift		# the byte, in bits 7..0 (above it: don't care)
	xor	$2, $2, $3
	andi	$2, $2, 0xff
	sll	$2, $2, 2
	addu	$2, $2, $1
	lw	$2, 0($2)		# table entry
	srl	$3, $3, 8
	xor	$3, $3, $2
	.endm

	.if	. - mips_crc != 0x04
	.error	"the first byte's shift must be at byte offset 0x04"
	.endif
	step	0
	.if	. - mips_crc != 0x24
	.error	"the second byte's shift must be at byte offset 0x24"
	.endif
	step	8
	.if	. - mips_crc != 0x44
	.error	"the third byte's shift must be at byte offset 0x44"
	.endif
	step	16
	.if	. - mips_crc != 0x64
	.error	"the fourth byte's shift must be at byte offset 0x64"
	.endif
	step	24

	bne	$4, $5, word		# until the word at $5 has been summed
	addiu	$4, $4, 4		# (delay slot: runs either way)

	.if	. - mips_crc != 140
	.error	"the final no-op must be the unit at byte offset 140"
	.endif
done:
	nop
