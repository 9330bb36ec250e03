@ The Thumb block-CRC agent (16-bit Thumb instructions, ARMv4T on, either
@ byte order): the CRC-32 register update over a block of flash, one table
@ step per byte in ascending address order, read 16 bits at a time. The
@ driver downloads it, sets a 16-bit breakpoint on its last unit, puts the
@ core into Thumb state and loads:
@
@   r0  the 256-entry CRC table in target RAM
@   r1  the block's first byte; +2 per halfword
@   r2  the end of the block (block address + size)
@   r3  the CRC register: 0xFFFFFFFF; the result (not complemented)
@   r6  0xFF, the byte mask
@
@ It also changes r4, r5 and the flags, and nothing else. It sums halfwords
@ while r1 lies below r2 (at least one: the driver sends only blocks of
@ more than 2048 bytes, and of an even size).
@
@ Each halfword's two bytes are taken into r5 by one unit each, at byte
@ offsets 0x04 and 0x12: here a copy (the low byte first) and a shift right
@ by 8, which takes them in address order on a little-endian target. For a
@ big-endian target the driver swaps the two: the shift (0x0A25) at 0x04
@ and the copy (0x1C25) at 0x12. Every other unit means the same in either
@ byte order.
@
@ It ends at `done`, the last unit (byte offset 36), a branch to itself
@ reached only once r1 has met r2. Size: 38 bytes.
	.syntax	unified
	.arch	armv4t
	.thumb
	.text
thumb_crc:
halfword:
	ldrh	r4, [r1]
	adds	r1, r1, #2

@ One byte in bits 7..0 of r5 (above them: don't care):
@ crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8).
	.macro	step
	eors	r5, r5, r3
	ands	r5, r5, r6
	lsls	r5, r5, #2
	ldr	r5, [r0, r5]		@ table entry
	lsrs	r3, r3, #8
	eors	r3, r3, r5
	.endm

	.if	. - thumb_crc != 0x04
	.error	"the first byte's unit must be at byte offset 0x04"
	.endif
	adds	r5, r4, #0		@ the low byte (0x1C25)
	step
	.if	. - thumb_crc != 0x12
	.error	"the second byte's unit must be at byte offset 0x12"
	.endif
	lsrs	r5, r4, #8		@ the high byte (0x0A25)
	step

	cmp	r1, r2
	bcc	halfword		@ r1 below r2: the next halfword

	.if	. - thumb_crc != 36
	.error	"the final branch must be the unit at byte offset 36"
	.endif
done:
	b	done
