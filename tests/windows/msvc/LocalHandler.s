# callWithLocalHandler(function): calls function from a frame whose exception
# handler is a function of this program, not one a runtime DLL exports, as
# with the frame handlers that MSVC links into each program. The handler lets
# every exception pass.
    .text
    .globl callWithLocalHandler
    .def callWithLocalHandler
    .scl 2
    .type 32
    .endef
    .seh_proc callWithLocalHandler
callWithLocalHandler:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    callq *%rcx
    nop
    addq $40, %rsp
    retq
    .seh_handler passEverything, @unwind, @except
    .seh_endproc

    .def passEverything
    .scl 3
    .type 32
    .endef
passEverything:
    movl $1, %eax # ExceptionContinueSearch
    retq
