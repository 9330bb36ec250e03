@ The byte-wide Thumb block-CRC agent, for a bank whose device is 8 bits
@ wide on an ARM core that must not read it 16 bits at a time (16-bit Thumb
@ instructions, ARMv4T on, either byte order): the CRC-32 register update
@ over a block of flash, one table step per byte in ascending address
@ order, each byte read on its own. The driver downloads it, sets a 16-bit
@ breakpoint on its last unit, puts the core into Thumb state and loads
@ the registers of the 16-bit Thumb agent:
@
@   r0  the 256-entry CRC table in target RAM
@   r1  the block's first byte; +1 per byte
@   r2  the end of the block (block address + size)
@   r3  the CRC register: 0xFFFFFFFF; the result (not complemented)
@   r6  0xFF, the byte mask
@
@ It also changes r5 and the flags, and nothing else. It sums bytes while
@ r1 lies below r2 (at least one: the driver sends only blocks of more than
@ 2048 bytes). Byte loads read alike in either byte order.
@
@ It ends at `done`, the last unit (byte offset 20), a no-op reached only
@ once r1 has met r2. Size: 22 bytes.
	.syntax	unified
	.arch	armv4t
	.thumb
	.text
thumb_byte_crc:
byte:
	ldrb	r5, [r1]
	adds	r1, r1, #1
	eors	r5, r5, r3		@ crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8)
	ands	r5, r5, r6
	lsls	r5, r5, #2
	ldr	r5, [r0, r5]		@ table entry
	lsrs	r3, r3, #8
	eors	r3, r3, r5

	cmp	r1, r2
	bcc	byte			@ r1 below r2: the next byte

	.if	. - thumb_byte_crc != 20
	.error	"the final no-op must be the unit at byte offset 20"
	.endif
done:
	mov	r8, r8			@ the no-op of 16-bit Thumb
