// The 64-bit ARM block-CRC agent (AArch64, little-endian instruction
// fetch): the CRC-32 register update over a block of flash, one table step
// per byte in ascending address order, each byte read on its own. The
// driver downloads it, sets a 32-bit breakpoint on its last unit and loads:
//
//   x0  the block's first byte; +1 per byte; then the result
//   x1  the number of bytes left (the block's size at the start)
//   x2  the 256-entry CRC table in target RAM
//
// The agent starts the CRC register (w3) at 0xFFFFFFFF itself and moves
// the result (not complemented) to w0 at the end, which clears the upper
// half of x0. It also changes x1, x3, x4 and the flags, and nothing else.
// Byte loads read alike in either data byte order.
//
// It ends at `done`, the last unit (byte offset 56), a branch to itself
// reached only once every byte has been summed. Size: 60 bytes.
	.text
arm64_crc:
	mov	w3, #0xffffffff
	cbz	x1, result		// no bytes: the start value
byte:
	ldrb	w4, [x0], #1
	eor	w4, w4, w3		// crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8)
	and	w4, w4, #0xff
	ldr	w4, [x2, w4, uxtw #2]	// table entry
	eor	w3, w4, w3, lsr #8
	subs	x1, x1, #1
	b.ne	byte
result:
	mov	w0, w3
	nop				// padding to the agent's size
	nop
	nop
	nop

	.if	. - arm64_crc != 56
	.error	"the final branch must be the unit at byte offset 56"
	.endif
done:
	b	done
