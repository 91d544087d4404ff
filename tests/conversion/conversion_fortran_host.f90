! A Fortran host of the conversion with channel tables: three baselines of
! three stations on three unevenly spaced channels, converted through the
! module's interface; a channel of no wavelength is refused. Exit status 0
! when both hold.
program conversion_fortran_host
  use, intrinsic :: iso_c_binding, only: c_double, c_float, c_int, c_null_char
  use mirvo_conversion
  implicit none

  integer(c_int), parameter :: channels = 3, rowlength = 7 + 3 * channels, nbrows = 3
  real(c_float) :: uv(rowlength, nbrows), effwave(channels), effband(channels), exptime
  real(c_double) :: centre(3), ra, dec
  real(c_float) :: equinox
  integer(c_int) :: status, row, c, unit
  integer :: failures = 0
  logical :: exists
  integer, parameter :: stations(2, nbrows) = reshape([1, 2, 1, 3, 2, 3], [2, nbrows])

  centre = 0
  ra = 1.0d0
  dec = -0.5d0
  equinox = 2000.0
  exptime = 1.0
  effwave = [2.05e-6, 2.10e-6, 2.21e-6]
  effband = [4.0e-8, 6.0e-8, 8.0e-8]
  do row = 1, nbrows
    uv(1:7, row) = [10.0 * row, -5.0 * row, 0.0, 58000.0, 3600.0, &
                    real(stations(1, row)), real(stations(2, row))]
    do c = 0, channels - 1
      uv(8 + 3 * c:10 + 3 * c, row) = [1.0, 0.0, 0.01]
    end do
  end do
  open(newunit=unit, file='fortran_host.adf', status='replace', action='write')
  write(unit, '(a)') 'S1 0 0 0', 'S2 30 0 0', 'S3 0 40 0'
  close(unit)
  open(newunit=unit, file='fortran_refused.fits', status='unknown')
  close(unit, status='delete')

  status = mirvo_convert_uv_table_channels(uv, rowlength, nbrows, 'FORTRAN' // c_null_char, &
      centre, ra, dec, equinox, 'POINT' // c_null_char, 'NONE' // c_null_char, effwave, &
      effband, exptime, 'fortran_host.adf' // c_null_char, 'fortran_host.fits' // c_null_char)
  inquire(file='fortran_host.fits', exist=exists)
  if (status /= mirvo_success .or. .not. exists) then
    print *, 'FAILED: conversion with channel tables'
    failures = failures + 1
  end if

  effwave(2) = 0
  status = mirvo_convert_uv_table_channels(uv, rowlength, nbrows, 'FORTRAN' // c_null_char, &
      centre, ra, dec, equinox, 'POINT' // c_null_char, 'NONE' // c_null_char, effwave, &
      effband, exptime, 'fortran_host.adf' // c_null_char, 'fortran_refused.fits' // c_null_char)
  inquire(file='fortran_refused.fits', exist=exists)
  if (status /= mirvo_failure .or. exists) then
    print *, 'FAILED: a channel of no wavelength refused'
    failures = failures + 1
  end if

  if (failures > 0) stop 1
end program conversion_fortran_host
