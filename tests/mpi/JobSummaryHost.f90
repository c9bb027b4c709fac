! The job summary from Fortran: every rank times a stretch, rank 0 reads the
! summary back; a root out of range is refused on every rank with the same
! code. Run under mpirun; exits non-zero on a failure.
program job_summary_host
    use mpi_f08
    use keltiming
    use keltiming_mpi
    implicit none
    integer :: rank, ranks, ierror, unit, status
    character(len=256) :: line
    character(len=*), parameter :: file = "fortran-job-summary.txt"
    logical :: sawRanks, sawPath

    call MPI_Init()
    call MPI_Comm_rank(MPI_COMM_WORLD, rank)
    call MPI_Comm_size(MPI_COMM_WORLD, ranks)
    if (rank == 0) then
        open (newunit=unit, file=file, status="replace")
        close (unit)
    end if
    call MPI_Barrier(MPI_COMM_WORLD)

    call kel_start_timing()
    call kel_start_timer("Fortran rank")
    call kel_stop_timer("Fortran rank")

    call kel_report_summary_mpi(MPI_COMM_WORLD, ranks, file // "   ", "Fortran job", ierror=ierror)
    if (ierror /= MPI_ERR_ROOT) call fail("a root out of range gave", ierror)
    call kel_report_summary_mpi(MPI_COMM_WORLD, 0, file // "   ", "Fortran job", clear=.true., ierror=ierror)
    if (ierror /= MPI_SUCCESS) call fail("the report gave", ierror)

    if (rank == 0) then
        sawRanks = .false.
        sawPath = .false.
        open (newunit=unit, file=file, status="old", action="read")
        do
            read (unit, '(a)', iostat=status) line
            if (status /= 0) exit
            write (*, '(a)') trim(line)
            if (trim(line) == to_text(ranks) // " ranks, " // to_text(ranks) // " with timing on") sawRanks = .true.
            if (index(line, "  Fortran rank") > 0 .and. index(line, " " // to_text(ranks) // " ") > 0) &
                sawPath = .true.
        end do
        close (unit)
        if (.not. (sawRanks .and. sawPath)) call fail("the summary lacks its ranks or its path", 0)
    end if
    call MPI_Finalize()

contains

    function to_text(n) result(text)
        integer, intent(in) :: n
        character(:), allocatable :: text
        character(len=12) :: buffer
        write (buffer, '(i0)') n
        text = trim(buffer)
    end function to_text

    subroutine fail(what, code)
        character(*), intent(in) :: what
        integer, intent(in) :: code
        write (*, '(a, a, i0)') what, " ", code
        error stop 1
    end subroutine fail

end program job_summary_host
