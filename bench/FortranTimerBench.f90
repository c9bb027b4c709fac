! A Fortran timer pair through the module against the same pair of direct
! bind(c) calls with a NUL-terminated literal; beside them the module's
! former way of passing names, a trimmed and terminated copy, and direct
! calls of the entry points that take the name's length, which the module
! calls; with timing on and off. Prints each figure in nanoseconds per pair, and as a ratio to the
! direct calls, the smallest of several interleaved repetitions.
!   kel_bench_fortran [--quick]
program fortran_timer_bench
    use, intrinsic :: iso_c_binding, only: c_char, c_int, c_null_char, c_size_t
    use keltiming
    implicit none

    interface
        subroutine KelStartTimer(timerName) bind(c, name="KelStartTimer")
            import :: c_char
            character(kind=c_char), dimension(*), intent(in) :: timerName
        end subroutine KelStartTimer

        function KelTryStopTimer(timerName) result(code) bind(c, name="KelTryStopTimer")
            import :: c_char, c_int
            character(kind=c_char), dimension(*), intent(in) :: timerName
            integer(c_int) :: code
        end function KelTryStopTimer
        subroutine KelStartTimerN(timerName, length) bind(c, name="KelStartTimerN")
            import :: c_char, c_size_t
            character(kind=c_char), dimension(*), intent(in) :: timerName
            integer(c_size_t), value, intent(in) :: length
        end subroutine KelStartTimerN
        function KelTryStopTimerN(timerName, length) result(code) bind(c, name="KelTryStopTimerN")
            import :: c_char, c_int, c_size_t
            character(kind=c_char), dimension(*), intent(in) :: timerName
            integer(c_size_t), value, intent(in) :: length
            integer(c_int) :: code
        end function KelTryStopTimerN
    end interface

    integer, parameter :: direct = 1, module = 2, copied = 3, lengths = 4
    character(len=*), parameter :: labels(4) = [character(len=40) :: &
        'direct bind(c) calls', 'kel_start_timer / kel_stop_timer', &
        'a terminated copy of the name', 'KelStartTimerN / KelTryStopTimerN']
    integer, parameter :: batch = 50000
    real(8) :: best(size(labels), 2)
    character(len=16) :: argument
    integer :: repetitions, repetition, variant, onOff

    call get_command_argument(1, argument)
    repetitions = merge(2, 40, argument == '--quick')
    best = huge(1.0d0)
    do repetition = 1, repetitions
        do onOff = 1, 2
            do variant = 1, size(labels)
                best(variant, onOff) = min(best(variant, onOff), batchNanoseconds(variant, onOff == 1))
            end do
        end do
    end do

    write (*, '(a, i0, a, i0, a)') 'Fortran timer pairs (ns a pair, smallest of ', repetitions, &
        ' batches of ', batch, ')'
    do onOff = 1, 2
        write (*, '(a)') merge('timing on ', 'timing off', onOff == 1)
        do variant = 1, size(labels)
            write (*, '(2x, a40, f8.1, " ns", f7.2, "x")') labels(variant), best(variant, onOff), &
                best(variant, onOff) / best(direct, onOff)
        end do
    end do

contains

    ! Nanoseconds a pair over one batch of `variant`, in a fresh registry.
    function batchNanoseconds(variant, timing) result(perPair)
        integer, intent(in) :: variant
        logical, intent(in) :: timing
        real(8) :: perPair
        integer(8) :: start, finish, rate
        integer :: i, stat
        call kel_clear_timing()
        if (timing) call kel_start_timing()
        call system_clock(start, rate)
        select case (variant)
        case (direct)
            do i = 1, batch
                call KelStartTimer('Step' // c_null_char)
                stat = KelTryStopTimer('Step' // c_null_char)
            end do
        case (module)
            do i = 1, batch
                call kel_start_timer('Step')
                call kel_stop_timer('Step', stat)
            end do
        case (lengths)
            do i = 1, batch
                call KelStartTimerN('Step', 4_c_size_t)
                stat = KelTryStopTimerN('Step', 4_c_size_t)
            end do
        case (copied)
            do i = 1, batch
                call KelStartTimer(terminated('Step'))
                stat = KelTryStopTimer(terminated('Step'))
            end do
        end select
        call system_clock(finish)
        perPair = real(finish - start, 8) * 1.0d9 / real(rate, 8) / batch
        call kel_clear_timing()
    end function batchNanoseconds

    ! text without its trailing blanks, NUL-terminated for C.
    pure function terminated(text) result(copy)
        character(*), intent(in) :: text
        character(kind=c_char, len=len_trim(text) + 1) :: copy
        copy = text(1:len_trim(text)) // c_null_char
    end function terminated

end program fortran_timer_bench
