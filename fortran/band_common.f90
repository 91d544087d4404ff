! The twelve photometric bands of the mirvo noise model, u b v r i j h k l m
! n q. As with noise_common, these are the library's exported tables under
! gfortran's names (__band_common_MOD_x): use the module, link libmirvo, and
! do not link this file's object. The library never writes them.
module band_common
  implicit none

  ! The band letters, one per band.
  character(len=12) :: photometricbands = 'ubvrijhklmnq'
  ! Central wavelength, micrometres.
  real :: bandlambdacentral(12) = [0.334, 0.461875, 0.556, 0.6625, 0.869625, 1.2365, &
                                   1.679625, 2.365625, 3.45875, 6.4035, 11.63, 16.575]
  ! Full width of the band, micrometres.
  real :: bandbandwidth(12) = [0.066, 0.08175, 0.1105, 0.10651, 0.31176, 0.426, &
                               0.46425, 0.912, 1.2785, 4.615, 5.842, 4.05]
  ! Decimal logarithm of the flux of a magnitude-0 source, W m-2 m-1.
  real :: bandlogf0(12) = [-1.4, -1.2, -1.44, -1.65, -1.94, -2.5, &
                           -2.94, -3.4, -4.15, -4.69, -5.91, -7.17]
  ! Highest Strehl ratio reachable in the band.
  real :: strehl_max(12) = [0.3, 0.48, 0.5, 0.65, 0.75, 0.77, &
                            0.84, 0.93, 0.972, 0.985, 0.996, 0.999]
end module band_common
