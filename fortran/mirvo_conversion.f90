! Explicit interface of the conversion with channel tables for a Fortran
! host. Text arguments are NUL-terminated (append c_null_char); every other
! argument is passed by reference. The result is 2 (mirvoSUCCESS) when the
! file was written, 1 (mirvoFAILURE) otherwise, with a line on standard
! error. The module defines nothing of its own.
module mirvo_conversion
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_float, c_int
  implicit none

  integer(c_int), parameter :: mirvo_success = 2, mirvo_failure = 1

  interface
    ! The UV table, nbrows rows of rowlength values (u, v, w in metres, MJD,
    ! seconds of the day, the two station numbers, then real part,
    ! imaginary part and error per channel); the array's name and centre
    ! (metres); RA and Dec (radians); equinox (years); target and
    ! instrument names; EFF_WAVE and EFF_BAND per channel (metres, written
    ! to OI_WAVELENGTH as given); integration time (s); the Array
    ! Description File and the output file.
    integer(c_int) function mirvo_convert_uv_table_channels(uvdata, rowlength, nbrows, &
        arrayname, arraycenter, ra, dec, equinox, targetname, insname, effwave, effband, &
        exptime, adfpath, oifitspath) bind(C, name='mirvoConvertUvTableChannels')
      import :: c_char, c_double, c_float, c_int
      real(c_float), intent(in) :: uvdata(*)
      integer(c_int), intent(in) :: rowlength, nbrows
      character(kind=c_char), intent(in) :: arrayname(*)
      real(c_double), intent(in) :: arraycenter(3), ra, dec
      real(c_float), intent(in) :: equinox
      character(kind=c_char), intent(in) :: targetname(*), insname(*)
      real(c_float), intent(in) :: effwave(*), effband(*), exptime
      character(kind=c_char), intent(in) :: adfpath(*), oifitspath(*)
    end function mirvo_convert_uv_table_channels
  end interface
end module mirvo_conversion
