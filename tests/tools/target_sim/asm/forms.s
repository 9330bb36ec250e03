# Every instruction form the core covers, with the operands that matter to
# its text: each line is decoded and compared with the disassembler, and
# every form of the decoder must appear here.
	.text
	# 16-bit forms without operands
	se_illegal
	se_isync
	se_blr
	se_blrl
	se_bctr
	se_bctrl
	# one register
	se_not r3
	se_neg r31
	se_mflr r0
	se_mtlr r7
	se_mfctr r24
	se_mtctr r25
	se_extzb r3
	se_extsb r4
	se_extzh r5
	se_extsh r6
	# two registers
	se_mr r3, r4
	se_mr r24, r31
	se_mtar r8, r3
	se_mtar r23, r31
	se_mfar r3, r8
	se_mfar r31, r23
	se_add r3, r4
	se_mullw r5, r6
	se_sub r7, r24
	se_subf r25, r26
	se_cmp r3, r4
	se_cmpl r27, r28
	se_cmph r29, r30
	se_cmphl r31, r0
	se_srw r3, r4
	se_sraw r5, r6
	se_slw r7, r24
	se_or r3, r4
	se_nop
	se_andc r5, r6
	se_and r7, r24
	se_and. r25, r26
	# register and 5- or 7-bit immediate
	se_addi r3, 1
	se_addi r4, 32
	se_cmpli r5, 1
	se_cmpli r6, 32
	se_subi r7, 1
	se_subi r24, 32
	se_subi. r25, 4
	se_cmpi r26, 0
	se_cmpi r27, 31
	se_bmaski r28, 0
	se_bmaski r29, 31
	se_andi r30, 0
	se_andi r31, 31
	se_li r3, 0
	se_li r4, 127
	se_bclri r5, 0
	se_bclri r6, 31
	se_bgeni r7, 0
	se_bgeni r24, 31
	se_bseti r25, 16
	se_btsti r26, 0
	se_btsti r27, 31
	se_srwi r28, 1
	se_srawi r29, 31
	se_slwi r30, 8
	# 16-bit loads and stores (byte, halfword and word scaled offsets)
	se_lbz r3, 0(r4)
	se_lbz r31, 15(r0)
	se_stb r5, 7(r6)
	se_lhz r7, 30(r24)
	se_sth r25, 2(r26)
	se_lwz r27, 60(r28)
	se_stw r29, 4(r30)
	# 16-bit branches
1:	se_b 1b
	se_bl 1b
	se_b 2f
	se_beq 1b
	se_bne 2f
	se_blt 1b
	se_bge 2f
	se_bgt 1b
	se_ble 2f
	se_bso 1b
	se_bns 2f
2:	# 32-bit branches
	e_b 1b
	e_bl 2b
	e_b 3f
	e_beq 1b
	e_bne cr1, 2b
	e_blt cr2, 3f
	e_bge cr3, 1b
	e_bgtl 2b
	e_ble cr1, 3f
	e_bso 1b
	e_bns cr3, 2b
	e_bdnz 1b
	e_bdz 3f
	e_bdnzl 2b
3:	# immediate loads and 16-bit immediates
	e_li r3, 0
	e_li r4, 0x1234
	e_li r5, -1
	e_li r6, -0x80000
	e_li r7, 0x7ffff
	e_lis r8, 0
	e_lis r9, 0xffff
	e_add2i. r10, 1
	e_add2i. r11, -0x8000
	e_add2is r12, 0x7fff
	e_add2is r13, -1
	e_cmp16i r14, -1
	e_cmp16i r15, 0x7fff
	e_cmpl16i r16, 0xffff
	e_cmph16i r17, -5
	e_cmphl16i r18, 0x8000
	e_mull2i r19, -7
	e_or2i r20, 0xffff
	e_or2is r21, 0x1234
	e_and2i. r22, 0xff00
	e_and2is. r23, 0x8000
	e_add16i r3, r4, -5
	e_add16i r0, r0, 0x7fff
	# SCI8 immediates: byte, scale and fill
	e_addi r3, r4, 0
	e_addi r3, r0, 1
	e_addi. r5, r6, -1
	e_addi r7, r8, 0x5500
	e_addic r9, r10, 0x550000
	e_addic. r11, r12, 0x55000000
	e_mulli r13, r14, -3
	e_subfic r15, r16, 0x55
	e_subfic. r17, r18, -256
	e_andi r19, r20, 0xff
	e_andi. r21, r22, 0xff00
	e_ori r23, r24, 0xffff00ff
	e_ori. r25, r26, 1
	e_nop
	e_xori r27, r28, 0x80
	e_xori. r29, r30, 0x100
	e_cmpi cr0, r3, 100
	e_cmpi cr3, r4, -1
	e_cmpli cr0, r5, 100
	e_cmpli cr1, r6, 0x5500
	# 32-bit loads and stores: displacement, update, multiple
	e_lbz r3, 4(r4)
	e_lbz r3, -1(0)
	e_stb r5, 0x7fff(r6)
	e_lha r7, -0x8000(r8)
	e_lwz r9, 0x154(r5)
	e_stw r10, 0(r11)
	e_lhz r12, 2(r13)
	e_sth r14, -2(r15)
	e_lbzu r3, 1(r4)
	e_lhzu r5, -2(r6)
	e_lwzu r7, 4(r8)
	e_lhau r9, -128(r10)
	e_stbu r11, 127(r12)
	e_sthu r13, 2(r14)
	e_stwu r15, -4(r1)
	e_lmw r28, 0(r1)
	e_stmw r29, -12(r1)
	# rotates
	e_rlwinm r3, r4, 8, 0, 23
	e_rlwinm r5, r6, 24, 8, 31
	e_rlwinm r7, r8, 4, 28, 3
	e_rlwinm r3, r4, 0, 24, 31
	e_rlwinm r3, r4, 8, 0, 31
	e_rlwinm r3, r4, 0, 0, 23
	e_rlwimi r9, r10, 16, 8, 15
	# the 32-bit forms kept from the base set, and VLE's own shifts
	add r3, r4, r5
	add. r3, r4, r5
	subf r6, r7, r8
	subf. r6, r7, r8
	neg r9, r10
	neg. r9, r10
	mullw r11, r12, r13
	and r3, r4, r5
	and. r3, r4, r5
	andc r6, r7, r8
	nor r9, r10, r11
	not r12, r13
	eqv r14, r15, r16
	xor r17, r18, r19
	xor. r17, r18, r19
	orc r20, r21, r22
	or r23, r24, r25
	or. r23, r24, r25
	mr r26, r27
	nand r28, r29, r30
	slw r3, r4, r5
	srw r6, r7, r8
	sraw r9, r10, r11
	srawi r12, r13, 31
	srawi. r12, r13, 0
	extsb r14, r15
	extsh. r16, r17
	e_slwi r3, r4, 5
	e_slwi. r3, r4, 0
	e_srwi r5, r6, 31
	e_rlwi r7, r8, 16
	e_rlw r9, r10, r11
	cmpw r3, r4
	cmpw cr7, r5, r6
	cmplw r7, r8
	cmplw cr1, r9, r10
	mfxer r3
	mtxer r4
	mflr r5
	mtlr r6
	mfctr r7
	mtctr r8
	mfcr r9
	mtcr r10
	mtcrf 0x80, r11
	mfmsr r12
	mtmsr r13
	lbzx r3, r4, r5
	lbzx r3, 0, r5
	lhzx r6, r7, r8
	lwzx r9, r10, r11
	stbx r12, r13, r14
	sthx r15, r16, r17
	stwx r18, r19, r20
