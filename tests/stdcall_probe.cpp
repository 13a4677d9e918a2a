// i686 implementation of CallWithSlots: pushes the slots right to left,
// calls, and compares the stack pointer after the call with the one before
// the pushes. Returns the callee's EAX.
#include "tests/stdcall_probe.h"

// cdecl: fn, slots, count, stackDelta
asm(R"(
    .text
    .globl _CallWithSlots
_CallWithSlots:
    pushl %ebp
    movl  %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
    movl  %esp, %edi
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)
    jmp   1b
2:  call  *8(%ebp)
    movl  %esp, %ecx
    subl  %edi, %ecx
    movl  %edi, %esp
    movl  20(%ebp), %edx
    movl  %ecx, (%edx)
    popl  %ebx
    popl  %edi
    popl  %esi
    popl  %ebp
    ret
)");
