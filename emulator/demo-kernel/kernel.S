/*
 * The demo kernel: entered at its first byte with the boot arguments in
 * a0-a3, it prints them, its size and a checksum of its whole image on the
 * UART, then spins. The branch to the spin and the size word come first, so
 * that the emulator sees the spin in the kernel's first page and the image
 * build can patch the size at a fixed offset; the program itself starts on
 * the second page, out of the emulator's halt watch.
 */
#include "layout.h"

#define UART_THR	(UART_BASE + UART_THR_OFFSET)
#define UART_LSR	(UART_BASE + UART_LSR_OFFSET)
#define SIZE_MAGIC	0x53495a45	/* "SIZE": replaced by the image's length */

	.set	noreorder
	.set	noat
	.section .text.entry, "ax", @progbits
	.globl	_start
_start:
	b	main
	 nop
kernel_size:
	.word	SIZE_MAGIC
	.word	0
spin:
	b	spin
	 nop

	.org	0x1000
main:
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3

	/* s4 = sum of the words, s5 = sum of the running sums; the last
	 * partial word counts with zero bytes after the image's end. */
	la	$t0, _start
	la	$t1, kernel_size
	lw	$s6, 0($t1)
	srl	$t2, $s6, 2
	sll	$t2, $t2, 2
	addu	$t2, $t0, $t2		/* end of the whole words */
	move	$s4, $zero
	move	$s5, $zero
1:	beq	$t0, $t2, 2f
	 nop
	lw	$t3, 0($t0)
	addiu	$t0, $t0, 4
	addu	$s4, $s4, $t3
	b	1b
	 addu	$s5, $s5, $s4
2:	andi	$t4, $s6, 3
	beqz	$t4, 3f
	 nop
	lw	$t3, 0($t0)
	sll	$t4, $t4, 3		/* bits kept */
	li	$t5, 32
	subu	$t5, $t5, $t4
	li	$t6, -1
	sllv	$t6, $t6, $t5
	and	$t3, $t3, $t6
	addu	$s4, $s4, $t3
	addu	$s5, $s5, $s4
3:
	la	$a0, text_a0
	jal	puts
	 nop
	jal	put_hex
	 move	$a1, $s0
	la	$a0, text_a1
	jal	puts
	 nop
	jal	put_hex
	 move	$a1, $s1
	la	$a0, text_a2
	jal	puts
	 nop
	jal	put_hex
	 move	$a1, $s2
	la	$a0, text_a3
	jal	puts
	 nop
	jal	put_hex
	 move	$a1, $s3
	la	$a0, text_size
	jal	puts
	 nop
	jal	put_decimal
	 move	$a1, $s6
	la	$a0, text_sum
	jal	puts
	 nop
	jal	put_hex
	 move	$a1, $s4
	la	$a0, text_fletcher
	jal	puts
	 nop
	jal	put_hex
	 move	$a1, $s5
	la	$a0, text_end
	jal	puts
	 nop
	la	$t0, spin
	jr	$t0
	 nop

/* put_char(a0): wait for THRE, write, wait again; CR after LF.
 * Uses t8, t9, at, v0, v1. */
put_char:
	move	$v1, $ra
	li	$t8, UART_LSR
	li	$t9, UART_THR
4:	lw	$at, 0($t8)
	andi	$at, $at, UART_LSR_THRE
	beqz	$at, 4b
	 nop
	sw	$a0, 0($t9)
5:	lw	$at, 0($t8)
	andi	$at, $at, UART_LSR_THRE
	beqz	$at, 5b
	 nop
	li	$v0, 0x0A
	bne	$a0, $v0, 6f
	 nop
	li	$a0, 0x0D
	b	4b
	 nop
6:	jr	$v1
	 nop

/* puts(a0 = string): uses a0, a2, a3 and what put_char uses. */
puts:
	move	$a3, $ra
	move	$a2, $a0
7:	lbu	$a0, 0($a2)
	beqz	$a0, 8f
	 nop
	jal	put_char
	 addiu	$a2, $a2, 1
	b	7b
	 nop
8:	jr	$a3
	 nop

/* put_hex(a1): eight lower-case digits. Uses t0, t1, a0, a3. */
put_hex:
	move	$a3, $ra
	li	$t0, 28
9:	srlv	$a0, $a1, $t0
	andi	$a0, $a0, 0xF
	sltiu	$t1, $a0, 10
	bnez	$t1, 10f
	 addiu	$a0, $a0, '0'
	addiu	$a0, $a0, 'a' - '0' - 10
10:	jal	put_char
	 nop
	bnez	$t0, 9b
	 addiu	$t0, $t0, -4
	jr	$a3
	 nop

/* put_decimal(a1): no leading zeros. Uses t0, t1, t2, a0, a1, a3. */
put_decimal:
	move	$a3, $ra
	li	$t0, 1000000000
	li	$t2, 10
	move	$t1, $zero		/* a digit has been printed */
11:	divu	$zero, $a1, $t0
	mflo	$a0
	mfhi	$a1
	or	$t1, $t1, $a0
	li	$at, 1
	beq	$t0, $at, 12f		/* the last digit always prints */
	 nop
	beqz	$t1, 13f
	 nop
12:	jal	put_char
	 addiu	$a0, $a0, '0'
13:	li	$at, 1
	beq	$t0, $at, 14f
	 nop
	divu	$zero, $t0, $t2
	b	11b
	 mflo	$t0
14:	jr	$a3
	 nop

	.section .rodata, "a"
text_a0:	.asciz	"demo kernel: a0="
text_a1:	.asciz	" a1="
text_a2:	.asciz	" a2="
text_a3:	.asciz	" a3="
text_size:	.asciz	" size="
text_sum:	.asciz	" sum="
text_fletcher:	.asciz	" fletcher="
text_end:	.asciz	"\n"
