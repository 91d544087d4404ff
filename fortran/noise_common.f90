! Parameter record of the mirvo noise model.
!
! These variables are the library's own: gfortran gives module variable x
! of module noise_common the symbol __noise_common_MOD_x, which is exactly
! the data symbol libmirvo exports, so a host that uses this module reads and
! writes the record the library works on. Compile this file for its .mod
! file only and link the host against libmirvo; do not link this file's
! object as well, since its definitions would then take the place of the
! library's (the initial values below equal the library's defaults, which
! keeps that mistake harmless, but the library is the owner).
!
! Members without a setter (seeing, nbofactuators, randomizeoutput,
! instrumentalphasebias, instrumentalvisibilitybias, v2_floor) are meant to be
! assigned directly. Four are derived by init_parameters.
module noise_common
  implicit none

  ! Telescopes (noise_give_telescope_info)
  integer :: nbtel = 1                                   ! telescopes observed simultaneously
  real :: teldiam = 1.0                                  ! telescope diameter, m
  real :: instrumentalvisibility = 1.0                   ! visibility factor of the instrument
  logical :: fringetrackerpresent = .false.              ! a fringe tracker is used
  real :: fringetrackerlimit = 12.0                      ! faintest fringe-tracking magnitude
  real :: fringetrackerinstrumentalvisibility = 1.0      ! visibility factor of the fringe tracker
  real :: fringetrackermaxinttime = 30.0                 ! longest fringe-tracked integration, s

  ! Magnitudes (noise_give_mags)
  real :: objectmag = 0.0                                ! science object
  real :: adaptiveopticsmag = 0.0                        ! source seen by the adaptive optics
  real :: fringetrackermag = 0.0                         ! source seen by the fringe tracker

  ! Detector (noise_give_detector_info)
  real :: ron = 12.0                                     ! read-out noise per pixel and read
  real :: detectorsaturation = 100000.0                  ! photons per pixel at saturation
  real :: dit = 0.01                                     ! integration time, s (adjusted by the set-up)
  real :: totalobstime = 300.0                           ! total observing time, s

  ! Beam combination (noise_give_recombination_info)
  integer :: nbpixinterf = 600                           ! pixels of the interferometric signal
  integer :: nbpixphoto = 4                              ! pixels of one photometric channel
  real :: fracfluxininterferometry = 0.9                 ! flux fraction sent to interferometry

  ! Spectral set-up (noise_give_spectral_info)
  real :: lambda = 2.2                                   ! wavelength, micrometres
  real :: transmission = 1.0                             ! overall transmission
  real :: spectralresolution = 0.0                       ! resolving power; <= 1: whole band

  ! No setter: assigned by the host
  real :: seeing = 1.0                                   ! seeing at 0.55 micrometres
  integer :: nbofactuators = 1                           ! actuators of the adaptive optics
  logical :: randomizeoutput = .false.                   ! perturb values by their errors
  real :: instrumentalphasebias = 0.0                    ! floor of phase errors, degrees
  real :: instrumentalvisibilitybias = 0.0               ! floor of squared-visibility errors, %

  ! Derived by init_parameters
  real :: vinst = 0.0                                    ! effective visibility factor
  real :: framerate = 0.0                                ! frames per second, 1 / dit
  real :: nbphotperpixelini = 0.0                        ! photons per frame, interferometry
  real :: nbphotperpixelinp = 0.0                        ! photons per frame, one photometric channel

  ! Added later, assigned by the host
  real :: v2_floor = 0.0                                 ! instrument's squared-visibility error,
                                                         ! added in quadrature (absolute)
end module noise_common
