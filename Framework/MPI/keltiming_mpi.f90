! Fortran interface to KelTimingMPI: the job summary, with an mpi_f08
! communicator.
!
! As in the module keltiming, the file name and the title are passed without
! their trailing blanks. With the optional ierror the call returns
! KelReportTimingSummaryMPI's code (MPI_SUCCESS or an MPI error class, the
! same on every rank); without it a failure ends the program with error stop
! and the code.
module keltiming_mpi
    use, intrinsic :: iso_c_binding, only: c_char, c_int, c_null_char
    use mpi_f08, only: MPI_Comm, MPI_SUCCESS
    implicit none
    private

    public :: kel_report_summary_mpi

    interface
        function KelReportTimingSummaryMPIFortran(comm, root, fileName, title, clearAfterReport) &
                result(code) bind(c, name="KelReportTimingSummaryMPIFortran")
            import :: c_char, c_int
            integer(c_int), value :: comm ! MPI_Fint: a default integer
            integer(c_int), value :: root, clearAfterReport
            character(kind=c_char), dimension(*), intent(in) :: fileName, title
            integer(c_int) :: code
        end function KelReportTimingSummaryMPIFortran
    end interface

contains

    ! Collective over comm; see KelReportTimingSummaryMPI in KelTimingMPI.h.
    subroutine kel_report_summary_mpi(comm, root, file, title, clear, ierror)
        type(MPI_Comm), intent(in) :: comm
        integer, intent(in) :: root
        character(*), intent(in) :: file, title
        logical, intent(in), optional :: clear
        integer, intent(out), optional :: ierror
        integer(c_int) :: clearAfterReport, code
        clearAfterReport = 0
        if (present(clear)) then
            if (clear) clearAfterReport = 1
        end if
        code = KelReportTimingSummaryMPIFortran(int(comm%MPI_VAL, c_int), int(root, c_int), c_string(file), &
            c_string(title), clearAfterReport)
        if (present(ierror)) then
            ierror = int(code)
        else if (code /= MPI_SUCCESS) then
            write (*, '(a, i0)') "kel_report_summary_mpi failed with MPI error ", code
            error stop 1
        end if
    end subroutine kel_report_summary_mpi

    pure function c_string(text) result(terminated)
        character(*), intent(in) :: text
        character(kind=c_char, len=len_trim(text) + 1) :: terminated
        terminated = text(1:len_trim(text)) // c_null_char
    end function c_string

end module keltiming_mpi
