! Fortran interface to KelTiming's seven functions.
!
! Every character argument is passed without its trailing blanks, so a name
! held in a longer character variable means the same timer as the literal.
! Leading blanks are kept: a name that begins with a blank starts a section of
! the report, as it does from C.
!
! The library reports a stop that does not name the innermost open timer by a
! C++ exception, which Fortran cannot catch: the program ends. Pair every
! kel_start_timer with a kel_stop_timer of the same name, innermost first.
module keltiming
    use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int, c_null_char
    implicit none
    private

    public :: kel_start_timing, kel_stop_timing, kel_start_timer, kel_stop_timer
    public :: kel_elapsed, kel_clear_timing, kel_report

    ! The C functions themselves. On 64-bit Windows their __stdcall is the
    ! platform's one calling convention, the one bind(c) uses.
    interface
        subroutine KelStartTiming() bind(c, name="KelStartTiming")
        end subroutine KelStartTiming

        subroutine KelStopTiming() bind(c, name="KelStopTiming")
        end subroutine KelStopTiming

        subroutine KelStartTimer(timerName) bind(c, name="KelStartTimer")
            import :: c_char
            character(kind=c_char), dimension(*), intent(in) :: timerName
        end subroutine KelStartTimer

        subroutine KelStopTimer(timerName) bind(c, name="KelStopTimer")
            import :: c_char
            character(kind=c_char), dimension(*), intent(in) :: timerName
        end subroutine KelStopTimer

        function KelGetElapsedTime(timerName) result(seconds) bind(c, name="KelGetElapsedTime")
            import :: c_char, c_double
            character(kind=c_char), dimension(*), intent(in) :: timerName
            real(c_double) :: seconds
        end function KelGetElapsedTime

        subroutine KelClearTiming() bind(c, name="KelClearTiming")
        end subroutine KelClearTiming

        subroutine KelReportElapsedTime(fileName, title, clearAfterReport) &
                bind(c, name="KelReportElapsedTime")
            import :: c_char, c_int
            character(kind=c_char), dimension(*), intent(in) :: fileName, title
            integer(c_int), value, intent(in) :: clearAfterReport
        end subroutine KelReportElapsedTime
    end interface

contains

    ! Switches timing on. Nothing is reset.
    subroutine kel_start_timing()
        call KelStartTiming()
    end subroutine kel_start_timing

    ! Switches timing off. Open timers stay open.
    subroutine kel_stop_timing()
        call KelStopTiming()
    end subroutine kel_stop_timing

    ! Opens a timer as a child of the innermost open timer.
    subroutine kel_start_timer(name)
        character(*), intent(in) :: name
        call KelStartTimer(c_string(name))
    end subroutine kel_start_timer

    ! Stops the innermost open timer, which must carry name; any other name
    ! ends the program while timing is on.
    subroutine kel_stop_timer(name)
        character(*), intent(in) :: name
        call KelStopTimer(c_string(name))
    end subroutine kel_stop_timer

    ! Seconds of the first timer started with name; 0 while it runs, for an
    ! unknown name and while timing is off.
    function kel_elapsed(name) result(seconds)
        character(*), intent(in) :: name
        real(c_double) :: seconds
        seconds = KelGetElapsedTime(c_string(name))
    end function kel_elapsed

    ! Discards all timers and the on/off switch.
    subroutine kel_clear_timing()
        call KelClearTiming()
    end subroutine kel_clear_timing

    ! Appends the report to file; with clear true (default false), then
    ! discards everything as kel_clear_timing does.
    subroutine kel_report(file, title, clear)
        character(*), intent(in) :: file, title
        logical, intent(in), optional :: clear
        integer(c_int) :: clearAfterReport
        clearAfterReport = 0
        if (present(clear)) then
            if (clear) clearAfterReport = 1
        end if
        call KelReportElapsedTime(c_string(file), c_string(title), clearAfterReport)
    end subroutine kel_report

    ! text without its trailing blanks, NUL-terminated for C.
    pure function c_string(text) result(terminated)
        character(*), intent(in) :: text
        character(kind=c_char, len=len_trim(text) + 1) :: terminated
        terminated = text(1:len_trim(text)) // c_null_char
    end function c_string

end module keltiming
