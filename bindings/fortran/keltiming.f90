! Fortran interface to KelTiming.
!
! Every character argument is passed without its trailing blanks, so a name
! held in a longer character variable means the same timer as the literal.
! Leading blanks are kept: a name that begins with a blank starts a section of
! the report, as it does from C. Starts and stops hand the library the name
! in place with its length, making no copy of it; a timer name that holds a
! NUL character is refused.
!
! A stop that does not name the innermost open timer is refused. With the
! optional stat argument kel_stop_timer returns the refusal's code; without
! it the program ends with error stop and a message that names the stop and
! the innermost open timer. No C++ exception ever reaches Fortran.
!
! A timing context names a running timer, so that the threads of a parallel
! region time their work under the timer that spawned them: the spawning
! thread takes kel_get_timing_context() inside that timer, and each worker
! calls kel_adopt_timing_context with it before it starts timers of its own.
! A refused adoption is handled as a refused stop is: its code in stat, or
! error stop with a message.
module keltiming
    use, intrinsic :: iso_c_binding, only: c_associated, c_char, c_double, c_f_pointer, c_int, &
        c_long_long, c_null_char, c_ptr, c_size_t
    use, intrinsic :: iso_fortran_env, only: error_unit
    implicit none
    private

    public :: kel_start_timing, kel_stop_timing, kel_start_timer, kel_stop_timer
    public :: kel_elapsed, kel_clear_timing, kel_report
    public :: kel_innermost_timer, kel_aggregate_timing, kel_report_summary, kel_report_trace
    public :: kel_get_timing_context, kel_adopt_timing_context

    ! kel_stop_timer's stat: 0 when the timer was stopped (or timing is off),
    ! otherwise why the stop was refused (KelTiming.h's KEL_STOP_ codes).
    integer, parameter, public :: kel_stop_ok = 0
    integer, parameter, public :: kel_stop_wrong_name = 1
    integer, parameter, public :: kel_stop_nothing_open = 2
    integer, parameter, public :: kel_stop_out_of_memory = 4
    integer, parameter, public :: kel_stop_nul_in_name = 5

    ! The kind of a timing context (KelTiming.h's KelTimingContext, unsigned
    ! there): an opaque value that only 0, naming no timer, gives meaning to.
    ! Pass it on unchanged; a large one may look negative here.
    integer, parameter, public :: kel_timing_context_kind = c_long_long

    ! kel_adopt_timing_context's stat (KelTiming.h's KEL_ADOPT_ codes).
    integer, parameter, public :: kel_adopt_ok = 0
    integer, parameter, public :: kel_adopt_stale = 1
    integer, parameter, public :: kel_adopt_timers_open = 2
    integer, parameter, public :: kel_adopt_out_of_memory = 3

    ! The C functions themselves. On 64-bit Windows their __stdcall is the
    ! platform's one calling convention, the one bind(c) uses.
    interface
        subroutine KelStartTiming() bind(c, name="KelStartTiming")
        end subroutine KelStartTiming

        subroutine KelStopTiming() bind(c, name="KelStopTiming")
        end subroutine KelStopTiming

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

        function KelInnermostTimer() result(timerName) bind(c, name="KelInnermostTimer")
            import :: c_ptr
            type(c_ptr) :: timerName
        end function KelInnermostTimer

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

        subroutine KelAggregateTiming(on) bind(c, name="KelAggregateTiming")
            import :: c_int
            integer(c_int), value, intent(in) :: on
        end subroutine KelAggregateTiming

        subroutine KelReportTimingSummary(fileName, title, clearAfterReport) &
                bind(c, name="KelReportTimingSummary")
            import :: c_char, c_int
            character(kind=c_char), dimension(*), intent(in) :: fileName, title
            integer(c_int), value, intent(in) :: clearAfterReport
        end subroutine KelReportTimingSummary

        subroutine KelReportTimingTrace(fileName, clearAfterReport) bind(c, name="KelReportTimingTrace")
            import :: c_char, c_int
            character(kind=c_char), dimension(*), intent(in) :: fileName
            integer(c_int), value, intent(in) :: clearAfterReport
        end subroutine KelReportTimingTrace

        function KelGetTimingContext() result(context) bind(c, name="KelGetTimingContext")
            import :: c_long_long
            integer(c_long_long) :: context
        end function KelGetTimingContext

        function KelAdoptTimingContext(context) result(code) bind(c, name="KelAdoptTimingContext")
            import :: c_int, c_long_long
            integer(c_long_long), value, intent(in) :: context
            integer(c_int) :: code
        end function KelAdoptTimingContext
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

    ! Opens a timer as a child of the innermost open timer. While timing is
    ! on, a name that holds a NUL character ends the program with a message.
    subroutine kel_start_timer(name)
        character(*), intent(in) :: name
        integer :: length
        length = trimmedLength(name)
        if (holdsNul(name(1:length))) then
            ! The start would refuse it with a C++ exception, which Fortran
            ! cannot catch; the stop refuses it with a code, changing nothing,
            ! and only while timing is on.
            if (KelTryStopTimerN(name, int(length, c_size_t)) == kel_stop_nul_in_name) &
                call endProgram("kel_start_timer('" // name(1:length) // &
                    "') refused: the name holds a NUL character")
            return
        end if
        call KelStartTimerN(name, int(length, c_size_t))
    end subroutine kel_start_timer

    ! Stops the innermost open timer, which must carry name; nothing is
    ! checked while timing is off. A refused stop changes nothing: with stat
    ! present it sets stat to the refusal's kel_stop_ code and returns (stat
    ! is kel_stop_ok otherwise); without stat it ends the program.
    subroutine kel_stop_timer(name, stat)
        character(*), intent(in) :: name
        integer, intent(out), optional :: stat
        integer :: code
        code = int(KelTryStopTimerN(name, int(trimmedLength(name), c_size_t)))
        if (present(stat)) then
            stat = code
        else if (code /= kel_stop_ok) then
            call endProgram(refusal(name, code))
        end if
    end subroutine kel_stop_timer

    ! The name of the innermost open timer; empty when none is open and
    ! while timing is off.
    function kel_innermost_timer() result(name)
        character(:), allocatable :: name
        name = f_string(KelInnermostTimer())
    end function kel_innermost_timer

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
        call KelReportElapsedTime(c_string(file), c_string(title), clear_flag(clear))
    end subroutine kel_report

    ! Switches aggregation on or off: while on, a start reuses the innermost
    ! open timer's child of the same name (see KelTiming.h).
    subroutine kel_aggregate_timing(on)
        logical, intent(in) :: on
        call KelAggregateTiming(merge(1_c_int, 0_c_int, on))
    end subroutine kel_aggregate_timing

    ! Appends the statistics report to file; with clear true (default
    ! false), then discards everything as kel_clear_timing does.
    subroutine kel_report_summary(file, title, clear)
        character(*), intent(in) :: file, title
        logical, intent(in), optional :: clear
        call KelReportTimingSummary(c_string(file), c_string(title), clear_flag(clear))
    end subroutine kel_report_summary

    ! Replaces file with a trace of the whole tree for trace viewers; with
    ! clear true (default false), then discards everything as
    ! kel_clear_timing does.
    subroutine kel_report_trace(file, clear)
        character(*), intent(in) :: file
        logical, intent(in), optional :: clear
        call KelReportTimingTrace(c_string(file), clear_flag(clear))
    end subroutine kel_report_trace

    ! The context of this thread's innermost open timer; when it has none
    ! open, the context it adopted (0 when none). 0 while timing is off and
    ! when only the root is open.
    function kel_get_timing_context() result(context)
        integer(kel_timing_context_kind) :: context
        context = KelGetTimingContext()
    end function kel_get_timing_context

    ! From now on this thread's outermost timers are children of the timer
    ! that context names, until it adopts another context or 0 (its own top
    ! level again). The context of its own innermost open timer changes
    ! nothing and is no refusal. A refused adoption: with stat present it sets
    ! stat to the kel_adopt_ code and returns (kel_adopt_ok when adopted);
    ! without stat it ends the program. Refused with kel_adopt_timers_open
    ! (nothing changes) while this thread has timers of its own open, and
    ! with kel_adopt_stale (the thread is at its own top level then) when the
    ! context's timer has stopped or was cleared.
    subroutine kel_adopt_timing_context(context, stat)
        integer(kel_timing_context_kind), intent(in) :: context
        integer, intent(out), optional :: stat
        integer :: code
        code = int(KelAdoptTimingContext(context))
        if (present(stat)) then
            stat = code
        else if (code /= kel_adopt_ok) then
            call endProgram(adoptionRefusal(code))
        end if
    end subroutine kel_adopt_timing_context

    ! Ends the program with error stop after writing message.
    subroutine endProgram(message)
        character(*), intent(in) :: message
        write (error_unit, '(a)') message
        error stop 1
    end subroutine endProgram

    ! The message for a refused stop of name, read before any other call.
    function refusal(name, code) result(message)
        character(*), intent(in) :: name
        integer, intent(in) :: code
        character(:), allocatable :: message
        character(:), allocatable :: innermost
        innermost = kel_innermost_timer()
        message = "kel_stop_timer('" // trim(name) // "') refused: "
        select case (code)
        case (kel_stop_wrong_name)
            message = message // "the innermost open timer is '" // innermost // "'"
        case (kel_stop_nothing_open)
            message = message // "no timer is open"
        case (kel_stop_out_of_memory)
            message = message // "out of memory"
        case (kel_stop_nul_in_name)
            message = message // "the name holds a NUL character"
        case default
            message = message // "the library could not stop it"
        end select
    end function refusal

    ! The message for a refused adoption, read before any other call.
    function adoptionRefusal(code) result(message)
        integer, intent(in) :: code
        character(:), allocatable :: message
        message = "kel_adopt_timing_context refused: "
        select case (code)
        case (kel_adopt_stale)
            message = message // "the context is stale (its timer has stopped or was cleared)"
        case (kel_adopt_timers_open)
            message = message // "this thread has timers of its own open, the innermost is '" // &
                kel_innermost_timer() // "'"
        case (kel_adopt_out_of_memory)
            message = message // "out of memory"
        case default
            message = message // "the library could not adopt it"
        end select
    end function adoptionRefusal

    ! The C string at text (empty for a null pointer) as Fortran characters.
    function f_string(text) result(copy)
        type(c_ptr), intent(in) :: text
        character(:), allocatable :: copy
        character(kind=c_char), dimension(:), pointer :: chars
        integer :: length, i
        if (.not. c_associated(text)) then
            copy = ''
            return
        end if
        call c_f_pointer(text, chars, [huge(0)])
        length = 0
        do while (chars(length + 1) /= c_null_char)
            length = length + 1
        end do
        allocate (character(length) :: copy)
        do i = 1, length
            copy(i:i) = chars(i)
        end do
    end function f_string

    ! len_trim(text), in a loop the compiler inlines instead of a call of the
    ! runtime library; characters compared by their codes, which it compares
    ! without one too.
    pure integer function trimmedLength(text) result(length)
        character(*), intent(in) :: text
        integer, parameter :: blank = iachar(' ')
        length = len(text)
        do while (length > 0)
            if (iachar(text(length:length)) /= blank) exit
            length = length - 1
        end do
    end function trimmedLength

    ! Whether text holds a NUL character: index(text, c_null_char) /= 0, inlined.
    pure logical function holdsNul(text)
        character(*), intent(in) :: text
        integer :: i
        holdsNul = .false.
        do i = 1, len(text)
            if (text(i:i) == c_null_char) then
                holdsNul = .true.
                return
            end if
        end do
    end function holdsNul

    ! text without its trailing blanks, NUL-terminated for C.
    ! A report's clearAfterReport: 1 when clear is present and true.
    pure function clear_flag(clear) result(flag)
        logical, intent(in), optional :: clear
        integer(c_int) :: flag
        flag = 0
        if (present(clear)) then
            if (clear) flag = 1
        end if
    end function clear_flag

    pure function c_string(text) result(terminated)
        character(*), intent(in) :: text
        character(kind=c_char, len=len_trim(text) + 1) :: terminated
        terminated = text(1:len_trim(text)) // c_null_char
    end function c_string

end module keltiming
