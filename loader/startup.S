/*
 * The first code that runs: the boot firmware jumps here, at the image's first
 * byte, with the boot arguments in a0-a3. Until the last jump this runs at
 * whatever address it was entered: every branch is PC-relative, and absolute
 * addresses are only formed as data. It touches no argument register, no gp,
 * no k0/k1, and keeps everything in registers until the stack is set up.
 */
#include "layout.h"

#define CP0_COUNT	$9
#define CP0_COMPARE	$11
#define CP0_STATUS	$12
#define CP0_CAUSE	$13
#define CP0_CONFIG	$16
#define CP0_WATCHLO	$18
#define CP0_WATCHHI	$19

#define STATUS_CU0	0x10000000
#define STATUS_KSU_ERL_EXL_IE	0x1f
#define CONFIG_K0_MASK	7
#define CONFIG_K0_CACHABLE_NONCOHERENT	3

	.set	noreorder
	.set	noat

/* No watchpoints, no pending causes, kernel mode with interrupts off, kseg0
 * cached write-back, Count and Compare set to zero (Count runs on; nothing
 * uses the timer, and the Compare write drops a pending timer interrupt). */
	.macro	setup_cp0
	mtc0	$zero, CP0_WATCHLO, 0
	mtc0	$zero, CP0_WATCHHI, 0
	mtc0	$zero, CP0_CAUSE
	mfc0	$t0, CP0_STATUS
	li	$t1, STATUS_CU0 | STATUS_KSU_ERL_EXL_IE
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_KSU_ERL_EXL_IE	/* CU0 set, bits 4..0 clear */
	mtc0	$t0, CP0_STATUS
	ehb
	mfc0	$t0, CP0_CONFIG
	ori	$t0, $t0, CONFIG_K0_MASK
	xori	$t0, $t0, CONFIG_K0_MASK ^ CONFIG_K0_CACHABLE_NONCOHERENT
	mtc0	$t0, CP0_CONFIG
	nop
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb
	.endm

/* \offset := running address - link address, measured at a branch-and-link
 * whose target is its own return point. */
	.macro	probe_position offset
	la	$t1, 1f
	bal	1f
	 nop
1:	subu	\offset, $ra, $t1
	.endm

/* Word by word, ascending, up to GlobalsBlock; at least one word moves.
 * The end test is signed: both addresses are in kseg0, bit 31 set, where
 * signed and unsigned order agree. */
	.macro	copy_to_link_address offset
	li	$t2, LOADER_LINK_ADDRESS
	addu	$t3, $t2, \offset
	la	$t4, GlobalsBlock
2:	lw	$t5, 0($t3)
	addiu	$t3, $t3, 4
	sw	$t5, 0($t2)
	addiu	$t2, $t2, 4
	slt	$t6, $t2, $t4
	bnez	$t6, 2b
	 nop
	.endm

/* Make the moved image visible to instruction fetch, one line at a time.
 * Both bounds are line-aligned already; they are aligned again because the
 * loop ends on equality, and a bound off a line would never be met. */
	.macro	sync_caches
	li	$t2, LOADER_LINK_ADDRESS
	ins	$t2, $zero, 0, CACHE_LINE_SHIFT
	la	$t4, GlobalsBlock
	ins	$t4, $zero, 0, CACHE_LINE_SHIFT
3:	beq	$t2, $t4, 4f
	 nop
	cache	CACHE_OP_HIT_WRITEBACK_INV_D, 0($t2)
	cache	CACHE_OP_HIT_INVALIDATE_I, 0($t2)
	b	3b
	 addiu	$t2, $t2, CACHE_LINE_SIZE
4:	sync
	.endm

	.macro	clear_globals
	la	$t2, GlobalsBlock
	la	$t4, GlobalsEnd
5:	beq	$t2, $t4, 6f
	 nop
	sw	$zero, 0($t2)
	b	5b
	 addiu	$t2, $t2, 4
6:
	.endm

	.macro	setup_stack
	la	$sp, StackTop - STACK_ARGUMENT_AREA
	.endm

/* A plain jr, with no instruction hazard barrier: the sync and the stores
 * since stand between the cache loop and the first fetch at the link
 * address. The emulator models no hazard, so its tests cannot show whether
 * a barrier would be needed. */
	.macro	jump_to_main
	la	$t9, unpack_and_start_kernel
	jr	$t9
	 nop
	.endm

	.section .text.entry, "ax", @progbits
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	setup_cp0
	probe_position $t0
	beqz	$t0, in_place
	 nop
	copy_to_link_address $t0
	sync_caches
in_place:
	clear_globals
	setup_stack
	jump_to_main
	.end	startup
	.size	startup, . - startup
