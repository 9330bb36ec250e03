# Pseudo-random 32-bit words (xorshift32, fixed seed) under each primary
# opcode the decoder knows, and under each extended opcode of primary 31,
# for comparing the decoder with the disassembler.
	.text
	se_nop
	.set x, 0x2545f491

	.macro next
	.set x, (x ^ (x << 13)) & 0xffffffff
	.set x, x ^ (x >> 17)
	.set x, (x ^ (x << 5)) & 0xffffffff
	.endm

	# count words: value in the fixed bits, random elsewhere
	.macro sample value, fixed, count
	.rept \count
	next
	.long (\value) | (x & ~(\fixed) & 0xffffffff)
	.endr
	.endm

	.macro primary op, count=512
	sample (\op << 26), 0xfc000000, \count
	.endm

	.macro x31 xo, count=48
	sample (0x7c000000 | (\xo << 1)), 0xfc0007fe, \count
	.endm

	primary 6, 2048
	sample 0x18000000, 0xfc00f000, 512   # the D8 loads and stores
	primary 7
	primary 12
	primary 13
	primary 14
	primary 20
	primary 21
	primary 22
	primary 23
	primary 28, 2048
	primary 29, 1024
	primary 30, 1024
	.irp xo, 0, 19, 23, 24, 28, 32, 40, 56, 60, 83, 87, 104, 124, 144, 146, 151, 215, 235, 266, 279, 280, 284, 312, 316, 407, 412, 444, 476, 536, 568, 792, 824, 922, 954
	x31 \xo
	.endr
	# mfspr and mtspr of XER, LR and CTR (the SPR field holds its halves swapped)
	.irp spr, 1, 8, 9
	sample (0x7c0002a6 | (\spr << 16)), 0xfc1fffff, 16
	sample (0x7c0003a6 | (\spr << 16)), 0xfc1fffff, 16
	.endr
	# mfcr, mfmsr, mtmsr and mtcrf with their reserved bits clear
	sample 0x7c000026, 0xfc1fffff, 16
	sample 0x7c0000a6, 0xfc1fffff, 16
	sample 0x7c000124, 0xfc1fffff, 16
	sample 0x7c000120, 0xfc100fff, 32
	# the rlwinm aliases
	sample 0x7400003f, 0xfc00f83f, 32    # SH 0, ME 31
	sample 0x7400003f, 0xfc0007ff, 32    # MB 0, ME 31
	sample 0x74000001, 0xfc00ffc1, 32    # SH 0, MB 0
	# e_ori r0,r0,0 and the mr and not aliases
	.long 0x1800d000
	.long 0x7c632378, 0x7c632379, 0x7c6318f8, 0x7c6318f9
