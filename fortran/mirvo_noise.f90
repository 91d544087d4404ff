! Explicit interfaces of the mirvo noise routines for a Fortran host. They
! are external procedures of libmirvo (gfortran calls them as name_), every
! argument by reference. The module defines nothing of its own.
!
! A host that supplies its own random routine defines
!     real function rangau(width); real, intent(in) :: width
! (a zero-mean Gaussian deviate whose standard deviation equals width) in a
! scope that does not use this module; the library then calls the host's
! rangau. do_v2_noise and do_v_noise pass the error itself as the width
! (earlier releases passed half of it), do_t3_noise passes 1 and scales the
! draw by the errors.
module mirvo_noise
  use, intrinsic :: iso_c_binding, only: c_int
  implicit none

  interface
    ! Telescope count, diameter (m), instrumental visibility, fringe tracker
    ! present, its limiting magnitude, its visibility factor, its longest
    ! integration time (s).
    subroutine noise_give_telescope_info(nbtel, teldiam, instrumentalvisibility, &
                                         fringetrackerpresent, fringetrackerlimit, &
                                         fringetrackerinstrumentalvisibility, &
                                         fringetrackermaxinttime)
      integer, intent(in) :: nbtel
      real, intent(in) :: teldiam, instrumentalvisibility
      logical, intent(in) :: fringetrackerpresent
      real, intent(in) :: fringetrackerlimit, fringetrackerinstrumentalvisibility
      real, intent(in) :: fringetrackermaxinttime
    end subroutine noise_give_telescope_info

    ! Magnitudes of the object, the adaptive-optics source, the
    ! fringe-tracker source.
    subroutine noise_give_mags(objectmag, adaptiveopticsmag, fringetrackermag)
      real, intent(in) :: objectmag, adaptiveopticsmag, fringetrackermag
    end subroutine noise_give_mags

    ! Read-out noise, saturation (photons per pixel), integration time (s),
    ! total observing time (s).
    subroutine noise_give_detector_info(ron, detectorsaturation, dit, totalobstime)
      real, intent(in) :: ron, detectorsaturation, dit, totalobstime
    end subroutine noise_give_detector_info

    ! Interferometric pixels, photometric pixels, interferometric flux
    ! fraction.
    subroutine noise_give_recombination_info(nbpixinterf, nbpixphoto, fracfluxininterferometry)
      integer, intent(in) :: nbpixinterf, nbpixphoto
      real, intent(in) :: fracfluxininterferometry
    end subroutine noise_give_recombination_info

    ! Wavelength (micrometres), transmission, spectral resolving power.
    subroutine noise_give_spectral_info(lambda, transmission, spectralresolution)
      real, intent(in) :: lambda, transmission, spectralresolution
    end subroutine noise_give_spectral_info

    ! Band 1..12 containing the wavelength (micrometres), 0 for none.
    integer function bandindex(wavelength)
      real, intent(in) :: wavelength
    end function bandindex

    ! Strehl ratio: adaptive-optics magnitude, wavelength (micrometres),
    ! diameter (m), seeing at 0.55 micrometres, actuators. NaN outside
    ! every band.
    real function strehl(magnitude, wavelength, diameter, seeing, actuators)
      real, intent(in) :: magnitude, wavelength, diameter, seeing
      integer, intent(in) :: actuators
    end function strehl

    ! Observation set-up for nbtel simultaneous telescopes; refused, with a
    ! message and the record unchanged, when lambda lies in no band.
    subroutine init_parameters(nbtel)
      integer, intent(in) :: nbtel
    end subroutine init_parameters

    ! Squared visibility and its error.
    subroutine do_v2_noise(value, error)
      real, intent(inout) :: value
      real, intent(out) :: error
    end subroutine do_v2_noise

    ! Complex visibility (real, imaginary part) and the one error of both.
    subroutine do_v_noise(re, im, error)
      real, intent(inout) :: re, im
      real, intent(out) :: error
    end subroutine do_v_noise

    ! Closure: the three baseline amplitudes, the triple amplitude, the
    ! closure phase (radians), and their errors.
    subroutine do_t3_noise(amplitudes, t3amp, t3phi, t3amperr, t3phierr)
      real, intent(in) :: amplitudes(3)
      real, intent(inout) :: t3amp, t3phi
      real, intent(out) :: t3amperr, t3phierr
    end subroutine do_t3_noise

    ! The library's Gaussian generator (or the host's, when it has one): a
    ! zero-mean deviate whose standard deviation equals width.
    real function rangau(width)
      real, intent(in) :: width
    end function rangau

    ! Restarts the library's own generator from a seed.
    subroutine mirvo_set_random_seed(seed) bind(C, name='mirvoSetRandomSeed')
      import :: c_int
      integer(c_int), value :: seed
    end subroutine mirvo_set_random_seed
  end interface
end module mirvo_noise
