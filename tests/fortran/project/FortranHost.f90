! A Fortran program outside KelTiming's tree, built against the installed
! module: times nested work, reads elapsed times back and appends a report to
! the file named by its first argument; refused stops and adoptions with stat
! are checked on the way. With a second argument wrong-stop it instead stops
! a timer that is not the innermost open one, without stat, which ends the
! program; with nul-start it starts a timer whose name holds a NUL, and with
! stale-adopt and open-adopt it adopts a stopped timer's context and adopts a
! context with a timer of its own open, each without stat, which end it too.
program fortran_host
    use, intrinsic :: iso_c_binding, only: c_double, c_null_char
    use keltiming
    implicit none

    character(len=256) :: reportFile, mode
    character(len=32) :: padded
    character(len=300) :: long
    real(c_double) :: solve, assemble, phase
    integer :: stat
    integer(kel_timing_context_kind) :: context, inner

    call get_command_argument(1, reportFile)
    call get_command_argument(2, mode)
    if (len_trim(reportFile) == 0) then
        write (*, '(a)') 'usage: kel-fortran-host REPORT-FILE [wrong-stop|nul-start|stale-adopt|open-adopt]'
        error stop 2
    end if

    call kel_start_timing()
    if (mode == 'wrong-stop') then
        call kel_start_timer('Solve')
        call kel_start_timer('Assemble')
        call kel_stop_timer('Solve')
        write (*, '(a)') 'kel-fortran-host: still running after a wrong stop'
        stop
    end if
    if (mode == 'nul-start') then
        call kel_start_timer('Solve')
        call kel_start_timer('A' // c_null_char // 'B')
        write (*, '(a)') 'kel-fortran-host: still running after a start with a NUL'
        stop
    end if
    if (mode == 'stale-adopt') then
        call kel_start_timer('Solve')
        context = kel_get_timing_context()
        call kel_stop_timer('Solve')
        call kel_adopt_timing_context(context)
        write (*, '(a)') 'kel-fortran-host: still running after adopting a stale context'
        stop
    end if
    if (mode == 'open-adopt') then
        call kel_start_timer('Solve')
        context = kel_get_timing_context()
        call kel_start_timer('Assemble')
        call kel_adopt_timing_context(context)
        write (*, '(a)') 'kel-fortran-host: still running after adopting with a timer open'
        stop
    end if

    ! Refused stops with stat: nothing changes, and the program goes on.
    call kel_start_timer('Solve')
    call kel_stop_timer('Assemble', stat)
    call expect(stat == kel_stop_wrong_name, 'a wrong name is refused')
    call expect(kel_innermost_timer() == 'Solve', 'the innermost open timer is named')
    call kel_stop_timer('Solve  ', stat)
    call expect(stat == kel_stop_ok, 'the right stop follows')
    call kel_stop_timer('__Root__', stat)
    call expect(stat == kel_stop_ok .and. kel_innermost_timer() == '', 'the root stops')
    call kel_stop_timer('Solve', stat)
    call expect(stat == kel_stop_nothing_open, 'with nothing open a stop is refused')
    call kel_clear_timing()
    call kel_start_timing()

    ! A name that holds a NUL is refused while on and ignored while off; a
    ! name too long for the library's buffer on the stack is taken whole.
    call kel_start_timer('Solve')
    call kel_stop_timer('Solve' // c_null_char, stat)
    call expect(stat == kel_stop_nul_in_name, 'a stop of a name with a NUL is refused')
    call expect(kel_innermost_timer() == 'Solve', 'the refused stop changed nothing')
    call kel_stop_timing()
    call kel_start_timer('A' // c_null_char)
    call kel_stop_timer('A' // c_null_char, stat)
    call expect(stat == kel_stop_ok, 'while off a name with a NUL is not checked')
    call kel_start_timing()
    long = repeat('x', len(long) - 1) // 'y'
    call kel_start_timer(long)
    call expect(kel_innermost_timer() == long, 'a long name is taken whole')
    call kel_stop_timer(long(1:len(long) - 1), stat)
    call expect(stat == kel_stop_wrong_name, 'a long name differs from its prefix')
    call kel_stop_timer(long // '   ', stat)
    call expect(stat == kel_stop_ok, 'a long name stops')
    call kel_stop_timer('Solve')
    call kel_clear_timing()
    call kel_start_timing()

    ! Timing contexts. With only the root open there is none; a running
    ! timer has one, its inner timer another, and adopting the context of the
    ! innermost open timer is no refusal and changes nothing. With a timer of
    ! its own open inside it, the thread is refused; once the timer stopped,
    ! or was cleared, its context is stale.
    call expect(kel_get_timing_context() == 0, 'no context with only the root open')
    call kel_start_timer('Solve')
    context = kel_get_timing_context()
    call expect(context /= 0, 'a running timer has a context')
    call kel_adopt_timing_context(context, stat)
    call expect(stat == kel_adopt_ok, 'the innermost open timer''s context is adopted')
    call kel_adopt_timing_context(context)
    call expect(kel_get_timing_context() == context .and. kel_innermost_timer() == 'Solve', &
        'adopting the innermost open timer''s context changed nothing')
    call kel_start_timer('Assemble')
    inner = kel_get_timing_context()
    call expect(inner /= 0 .and. inner /= context, 'the inner timer has a context of its own')
    call kel_adopt_timing_context(context, stat)
    call expect(stat == kel_adopt_timers_open, 'with a timer of its own open the thread is refused')
    call expect(kel_get_timing_context() == inner .and. kel_innermost_timer() == 'Assemble', &
        'the refused adoption changed nothing')
    call kel_stop_timer('Assemble')
    call kel_stop_timer('Solve')
    call expect(kel_get_timing_context() == 0, 'no context once the timers stopped')
    call kel_adopt_timing_context(context, stat)
    call expect(stat == kel_adopt_stale, 'a stopped timer''s context is stale')
    call kel_adopt_timing_context(0_kel_timing_context_kind, stat)
    call expect(stat == kel_adopt_ok, 'adopting no context returns to the own top level')
    call kel_start_timer('Solve')
    context = kel_get_timing_context()
    call kel_clear_timing()
    call kel_start_timing()
    call kel_adopt_timing_context(context, stat)
    call expect(stat == kel_adopt_stale, 'a cleared timer''s context is stale')
    call kel_clear_timing()
    call kel_start_timing()

    ! A name in a longer variable, and a literal with trailing blanks, both
    ! name the timer 'Solve'; the leading blank of ' Phase' is kept.
    padded = 'Solve'
    call kel_start_timer(padded)
    call kel_start_timer('Assemble  ')
    call busy(0.02d0)
    call kel_stop_timer('Assemble')
    call busy(0.02d0)
    call kel_stop_timer('Solve   ')
    call kel_start_timer(' Phase')
    call busy(0.01d0)
    call kel_stop_timer(' Phase')

    solve = kel_elapsed('Solve')
    assemble = kel_elapsed(padded(1:8))  ! 'Solve   '
    phase = kel_elapsed(' Phase')
    if (assemble /= solve .or. kel_elapsed('Assemble') < 0.015d0 .or. &
            solve < kel_elapsed('Assemble') + 0.015d0 .or. phase < 0.005d0 .or. &
            kel_elapsed('Phase') /= 0.0d0) then
        write (*, '(a, 4f10.4)') 'kel-fortran-host: unexpected elapsed times', &
            solve, kel_elapsed('Assemble'), phase, kel_elapsed('Phase')
        error stop 1
    end if

    call kel_report(reportFile, 'Fortran host   ', .true.)
    if (kel_elapsed('Solve') /= 0.0d0) then
        write (*, '(a)') 'kel-fortran-host: the report did not clear'
        error stop 1
    end if
    ! After the clear timing is off again: this report writes nothing.
    call kel_report(reportFile, 'Not written')
    ! Aggregation and the statistics report can be called; what the report
    ! holds is checked by the library's own tests.
    call kel_start_timing()
    call kel_aggregate_timing(.true.)
    call kel_start_timer('Step')
    call kel_stop_timer('Step')
    call kel_aggregate_timing(.false.)
    call kel_report_summary(trim(reportFile) // '.summary', 'Summary', .true.)
    call kel_clear_timing()
    write (*, '(a, f8.3, a)') 'kel-fortran-host: Solve took', solve, ' s'

contains

    subroutine expect(condition, what)
        logical, intent(in) :: condition
        character(*), intent(in) :: what
        if (.not. condition) then
            write (*, '(a)') 'kel-fortran-host: check failed: ' // what
            error stop 1
        end if
    end subroutine expect

    subroutine busy(seconds)
        double precision, intent(in) :: seconds
        integer(kind=8) :: start, now, rate
        call system_clock(start, rate)
        do
            call system_clock(now)
            if (real(now - start, kind(seconds)) >= seconds * real(rate, kind(seconds))) exit
        end do
    end subroutine busy

end program fortran_host
