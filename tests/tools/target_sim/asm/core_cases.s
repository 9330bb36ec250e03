# Small programs for the core: each runs from its label to the label with
# _end added, where the test's breakpoint stops it; r1 points at a zeroed
# scratch area. The expected results are in vle_core_test.cpp.
	.text
	.macro case name
	.globl \name
\name:
	.endm
	.macro end name
\name\()_end:
	se_illegal
	.endm

case imm_loads
	e_li r3, 0x1234
	e_li r4, -2
	e_li r5, -0x80000
	e_lis r6, 0x8001
	se_li r7, 127
	e_lis r8, 0x1234
	e_or2i r8, 0x5678
	e_li r9, 0
	e_or2is r9, 0xabcd
end imm_loads

case moves
	e_li r3, 11
	se_mr r24, r3
	se_mtar r8, r3
	e_li r23, 99
	se_mfar r4, r23
	se_mtar r23, r24
	se_mtlr r3
	se_mflr r5
	se_mtctr r4
	se_mfctr r6
	mtctr r3
	mfctr r7
	mtlr r4
	mflr r0
end moves

case arith16
	e_li r3, 10
	e_li r4, 3
	se_add r3, r4
	se_sub r3, r4
	se_subf r4, r3
	se_addi r3, 32
	se_subi r3, 2
	se_mullw r3, r4
	se_neg r4
	e_li r5, 0x5a
	se_not r5
	e_li r6, 1
	se_subi. r6, 1
end arith16

case logic16
	e_li r3, 0xf0f0
	e_li r4, 0x0ff0
	se_and r3, r4
	e_li r5, 0xf0f0
	se_or r5, r4
	e_li r6, 0xf0f0
	se_andc r6, r4
	e_li r7, 0xff
	se_andi r7, 0x0c
	se_bmaski r24, 5
	se_bmaski r25, 0
	se_bgeni r26, 0
	se_bgeni r27, 31
	e_li r28, 0
	se_bseti r28, 30
	se_bseti r28, 0
	se_bclri r28, 30
	e_li r29, 0x80
	se_extsb r29
	e_li r30, -1
	se_extzb r30
	e_li r31, 0x8000
	se_extsh r31
	e_li r0, -1
	se_extzh r0
	e_li r2, 0x0f
	se_and. r2, r4
end logic16

case shifts16
	e_li r3, 1
	se_slwi r3, 31
	e_lis r4, 0x8000
	se_srwi r4, 4
	e_lis r5, 0x8000
	se_srawi r5, 4
	e_li r6, 3
	e_li r7, 4
	se_slw r6, r7
	e_li r24, 0x100
	se_srw r24, r7
	e_li r25, 32
	e_li r26, -1
	se_srw r26, r25
	e_li r27, -16
	se_sraw r27, r7
	e_li r28, -15
	se_srawi r28, 4
end shifts16

case arith32
	e_li r4, 100
	e_add16i r3, r4, -5
	e_addi r5, r4, 0x5500
	e_addi. r6, r4, -100
	add r7, r4, r5
	subf r8, r4, r5
	neg r9, r4
	mullw r10, r4, r4
	e_mulli r11, r4, -3
	e_li r12, 7
	e_mull2i r12, -7
	e_li r13, 5
	e_add2i. r13, -6
	e_li r14, 1
	e_add2is r14, 0x10
	e_subfic r15, r4, 0x55
	e_li r16, -1
	e_addic r17, r16, 1
end arith32

case logic32
	e_lis r3, 0x1234
	e_or2i r3, 0x5678
	e_lis r4, 0xff00
	e_or2i r4, 0xff00
	and r5, r3, r4
	andc r6, r3, r4
	or r7, r3, r4
	xor r8, r3, r4
	nor r9, r3, r4
	eqv r10, r3, r4
	orc r11, r3, r4
	nand r12, r3, r4
	e_andi r13, r3, 0xff
	e_ori r14, r3, 0xff00
	e_xori r15, r3, 0xff
	mr r16, r3
	e_and2i. r16, 0xf0f0
	mr r17, r3
	e_and2is. r17, 0xff00
	mr r18, r3
	not r19, r3
	extsb r20, r3
	extsh r21, r4
end logic32

case shifts32
	e_lis r3, 0x8000
	e_li r4, 0x1234
	e_rlwinm r5, r4, 8, 0, 23
	e_rlwinm r6, r3, 1, 31, 31
	e_rlwinm r7, r4, 0, 28, 3
	e_lis r8, 0xaaaa
	e_or2i r8, 0xaaaa
	e_rlwimi r8, r4, 16, 8, 15
	e_slwi r9, r4, 4
	e_srwi r10, r4, 4
	e_rlwi r11, r4, 20
	e_li r12, 24
	e_rlw r13, r4, r12
	slw r14, r4, r12
	srw r15, r3, r12
	e_li r16, 40
	srw r17, r3, r16
	sraw r18, r3, r12
	srawi r19, r3, 31
end shifts32

case compares
	e_li r3, -1
	e_li r4, 1
	se_cmp r3, r4
	mfcr r10
	se_cmpl r3, r4
	mfcr r11
	e_cmp16i r4, 1
	mfcr r12
	e_cmpl16i r3, 0xffff
	mfcr r13
	e_cmpi cr1, r3, 5
	mfcr r14
	e_cmpli cr2, r4, 1
	mfcr r15
	cmpw cr7, r4, r3
	mfcr r16
	cmplw r4, r3
	mfcr r17
	se_cmpi r4, 1
	mfcr r18
	se_cmpli r4, 2
	mfcr r19
	e_li r5, 0x8001
	e_li r6, 1
	se_cmph r5, r6
	mfcr r20
	se_cmphl r5, r6
	mfcr r21
	e_cmph16i r5, -1
	mfcr r22
	e_cmphl16i r5, 0x8001
	mfcr r23
	se_btsti r4, 31
	mfcr r24
	se_btsti r4, 0
	mfcr r25
	e_li r7, -5
	add. r8, r7, r4
	mfcr r26
	e_and2i. r7, 0
	mfcr r27
end compares

case cr_moves
	e_lis r3, 0x1234
	e_or2i r3, 0x5678
	mtcrf 0x80, r3
	mfcr r4
	mtcr r3
	mfcr r5
	e_lis r6, 0x8000
	mtxer r6
	e_li r7, 0
	e_add2i. r7, 0
	mfcr r8
	mfxer r9
end cr_moves

case loads_stores
	e_li r3, 0x11
	e_stb r3, 0(r1)
	e_li r4, 0x2233
	e_sth r4, 2(r1)
	e_lis r5, 0x4455
	e_or2i r5, 0x6677
	e_stw r5, 4(r1)
	e_lbz r6, 0(r1)
	e_lhz r7, 2(r1)
	e_lwz r8, 4(r1)
	e_lha r9, 4(r1)
	e_li r10, -2
	e_sth r10, 8(r1)
	e_lha r11, 8(r1)
	e_lhz r12, 8(r1)
	se_stw r5, 12(r1)
	se_lwz r25, 12(r1)
	se_stb r3, 15(r1)
	se_lbz r26, 15(r1)
	se_sth r4, 14(r1)
	se_lhz r27, 14(r1)
	se_lwz r28, 12(r1)
end loads_stores

case update_forms
	e_li r3, 0x11
	e_li r4, 0x2233
	e_lis r5, 0x4455
	e_or2i r5, 0x6677
	e_li r10, -2
	e_sth r10, 8(r1)
	e_addi r29, r1, 16
	e_stbu r3, 1(r29)
	e_stwu r5, 3(r29)
	e_lwzu r31, -4(r29)
	e_sthu r4, 2(r29)
	e_lhzu r30, -2(r29)
	e_lbzu r6, 1(r29)
	e_lhau r28, -9(r29)
	se_mr r7, r29
end update_forms

case indexed_multiple
	e_li r3, 0x11
	e_li r4, 0x2233
	e_lis r5, 0x4455
	e_or2i r5, 0x6677
	e_li r2, 24
	stwx r5, r1, r2
	lbzx r13, r1, r2
	lhzx r14, r1, r2
	e_li r2, 26
	sthx r4, r1, r2
	e_li r2, 24
	lwzx r15, r1, r2
	stbx r3, r1, r2
	lwzx r16, r1, r2
	e_li r29, 1
	e_li r30, 2
	e_li r31, 3
	e_stmw r29, 32(r1)
	e_li r29, 0
	e_li r30, 0
	e_li r31, 0
	e_lmw r29, 32(r1)
end indexed_multiple

case branches
	e_li r3, 0
	se_b 1f
	e_li r3, 99
1:	se_addi r3, 1
	e_b 2f
	e_li r3, 99
2:	se_addi r3, 1
	e_li r4, 0
	se_bl sub_add10
	e_bl sub_add10
	e_li r5, 5
	mtctr r5
	e_li r6, 0
3:	se_addi r6, 2
	e_bdnz 3b
	mfctr r9
	e_li r7, 3
4:	se_subi. r7, 1
	se_bne 4b
	e_li r25, 0
	e_cmp16i r7, 0
	e_beq 5f
	e_li r25, 99
5:	se_addi r25, 1
	e_cmp16i r7, 1
	e_blt 6f
	e_li r25, 99
6:	e_cmpi cr1, r7, 0
	e_beq cr1, 7f
	e_li r25, 99
7:	se_addi r25, 1
	e_cmp16i r7, 0
	se_bne 8f
	se_addi r25, 1
8:	e_li r26, 1
	mtctr r26
	e_bdz 9f
	e_li r25, 99
9:	se_bl 10f
10:	se_mflr r26
	e_addi r26, r26, 11f - 10b
	se_mtctr r26
	se_bctr
	e_li r25, 99
11:	se_addi r25, 1
	se_bl 12f
12:	se_mflr r27
	e_add16i r27, r27, sub_count - 12b
	se_mtctr r27
	e_li r28, 0
	se_bctrl
	se_bl 13f
13:	se_mflr r29
	e_add16i r29, r29, sub_count - 13b
	se_mtlr r29
	se_blrl
	e_cmp16i r7, 0
	e_beql sub_add10
	e_bnel sub_add10
end branches
sub_add10:
	e_add16i r4, r4, 10
	se_blr
sub_count:
	se_addi r28, 1
	se_blr

case counting_loop
	e_li r3, 0
	e_li r4, 100
1:	se_add r3, r4
	se_subi. r4, 1
	se_bne 1b
end counting_loop

# Stores a new instruction over one it has already run, then runs it again.
case self_modify
	e_li r5, 2
	se_bl 1f
1:	se_mflr r4
	e_li r6, 0x4823		# se_li r3, 2
3:	se_li r3, 1
	e_sth r6, 3b - 1b(r4)
	se_subi. r5, 1
	se_bne 3b
end self_modify

# Stores a new immediate, the second unit of a 32-bit instruction it has
# already run, then runs that instruction again.
case patch_immediate
	e_li r5, 2
	e_li r7, 0
	se_bl 1f
1:	se_mflr r4
	e_li r6, 7
3:	e_add16i r3, r7, 5
	e_sth r6, 3b + 2 - 1b(r4)
	se_subi. r5, 1
	se_bne 3b
end patch_immediate

# A loop whose iterations change nothing but CTR.
case ctr_loop
	e_li r3, 1000
	mtctr r3
1:	e_bdnz 1b
end ctr_loop

# A loop whose iterations change nothing but the base of a load with update
# (the word loaded is 0 every time).
case update_loop
	se_mr r6, r1
	e_add16i r7, r1, 40
1:	e_lwzu r5, 4(r6)
	cmplw r6, r7
	se_bne 1b
end update_loop

case illegal
	se_nop
	se_illegal
end illegal

case uncovered
	se_nop
	se_sc
end uncovered

case bad_load
	e_lis r3, 0xc000
	e_lwz r4, 0(r3)
end bad_load

case flash_store
	e_lis r3, 0x8000
	e_stw r4, 0(r3)
end flash_store

case register_width
	e_lis r3, 0xfffb
	e_add16i r3, r3, -0x8000
	e_lbz r4, 0x15c(r3)
end register_width

case bad_fetch
	e_lis r3, 0xc000
	se_mtctr r3
	se_bctr
end bad_fetch

case spin
1:	se_b 1b
end spin
