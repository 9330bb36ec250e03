| The ColdFire block-CRC agent: the CRC-32 register update over a block of
| flash, one table step per byte in ascending address order, read 16 bits
| at a time (the high byte, at the lower address, first: ColdFire is
| big-endian). The driver downloads it, sets a 16-bit breakpoint on its
| last unit and loads:
|
|   d0  the CRC register: 0xFFFFFFFF; the result (not complemented)
|   d3  0xFF, the byte mask
|   a0  the 256-entry CRC table in target RAM
|   a1  the block's first byte; +2 per halfword
|   a2  the end of the block (block address + size)
|
| It also changes d1, d2, d4 and the condition codes, and nothing else. It
| sums halfwords while a1 lies below a2 (at least one: the driver sends
| only blocks of more than 2048 bytes, and of an even size).
|
| It ends at `done`, the last unit (byte offset 42), a no-op reached only
| once a1 has met a2. Size: 44 bytes.
	.text
coldfire_crc:
halfword:
	move.w	(%a1)+, %d1

| One byte in bits 7..0 of d2 (above them: don't care):
| crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8).
	.macro	step
	eor.l	%d0, %d2
	and.l	%d3, %d2
	lsr.l	#8, %d0
	move.l	(%a0,%d2.l*4), %d4	| table entry
	eor.l	%d4, %d0
	.endm

	move.l	%d1, %d2		| the high byte first
	lsr.l	#8, %d2
	step
	move.l	%d1, %d2		| then the low byte
	step

	cmpa.l	%a2, %a1
	bcs.b	halfword		| a1 below a2: the next halfword
	nop				| padding to the agent's size
	nop
	nop

	.if	. - coldfire_crc != 42
	.error	"the final no-op must be the unit at byte offset 42"
	.endif
done:
	nop
