# Every unit that is a whole instruction (top four bits not 1, 3, 5 or 7), for comparing the decoder with
# the disassembler unit by unit. Each is followed by an se_nop: the
# disassembler prints an invalid unit and the next one as one .long, and
# the se_nop keeps it from swallowing the next unit under test. The leading
# se_nop marks the section as VLE code.
	.text
	se_nop
	.set u, 0
	.rept 0x10000
	.if (u & 0x9000) != 0x1000
	.short u, 0x4400
	.endif
	.set u, u + 1
	.endr
