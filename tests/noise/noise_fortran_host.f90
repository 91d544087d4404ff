! A Fortran host of the noise model: it sets parameters through the setters
! and by direct assignment, runs the set-up, the Strehl ratio, the band
! lookup and the three noise routines, and checks every result against the
! model's formulas worked out here. It brings its own rangau, which the
! library must call. Exit status 0 when every check holds.

module host_draws
  implicit none
  integer :: ndraws = 0
  real :: lastwidth = -1.0
  real, parameter :: deviate = 0.5
end module host_draws

real function rangau(width)
  use host_draws
  implicit none
  real, intent(in) :: width
  ndraws = ndraws + 1
  lastwidth = width
  rangau = deviate
end function rangau

program noise_fortran_host
  use noise_common
  use band_common
  use mirvo_noise, only: noise_give_telescope_info, noise_give_mags, noise_give_detector_info, &
                         noise_give_recombination_info, noise_give_spectral_info, bandindex, &
                         strehl, init_parameters, do_v2_noise, do_v_noise, do_t3_noise
  use host_draws
  implicit none

  integer :: failures = 0
  real :: sr, want, r0, q, core, rate, total, peak, v, err, re, im, amp, phi, amperr, phierr
  real :: a(3), p
  integer :: frames

  ! The library's defaults, seen under the members' own names.
  call check(nbtel == 1 .and. nbpixinterf == 600 .and. nbpixphoto == 4, 'integer defaults')
  call check(teldiam == 1.0 .and. lambda == 2.2 .and. dit == 0.01 .and. ron == 12.0, &
             'real defaults')
  call check(.not. fringetrackerpresent .and. .not. randomizeoutput, 'logical defaults')
  call check(photometricbands == 'ubvrijhklmnq', 'band letters')
  call check(bandlambdacentral(8) == 2.365625 .and. bandbandwidth(8) == 0.912 .and. &
             bandlogf0(12) == -7.17 .and. strehl_max(1) == 0.3, 'band tables')

  call check(bandindex(2.2) == 8, 'band of 2.2')
  call check(bandindex(0.61) == 3, 'band of 0.61')
  call check(bandindex(0.4) == 0, 'no band for 0.4')
  call check(bandindex(18.6) == 12, 'band of 18.6')

  ! Setters, then direct assignments of members without one.
  call noise_give_telescope_info(3, 1.8, 0.9, .true., 10.0, 0.8, 20.0)
  call noise_give_mags(2.0, 1.0, 11.0)
  call noise_give_detector_info(10.0, 80000.0, 0.02, 600.0)
  call noise_give_recombination_info(400, 6, 0.8)
  call noise_give_spectral_info(1.65, 0.5, 0.0)
  call check(nbtel == 3 .and. teldiam == 1.8 .and. fringetrackerpresent .and. &
             fringetrackermaxinttime == 20.0, 'telescope setter')
  call check(objectmag == 2.0 .and. fringetrackermag == 11.0, 'magnitude setter')
  call check(detectorsaturation == 80000.0 .and. totalobstime == 600.0, 'detector setter')
  call check(nbpixinterf == 400 .and. fracfluxininterferometry == 0.8, 'recombination setter')
  call check(lambda == 1.65 .and. transmission == 0.5, 'spectral setter')
  seeing = 0.7
  nbofactuators = 60

  ! Strehl ratio in band h.
  sr = strehl(1.0, 1.65, 1.8, 0.7, 60)
  r0 = (1.65 / 0.55)**1.2 * (0.13805 / 0.7)
  q = 1.8 / r0
  core = exp(-(1.59e-8 * q**4 * (1.65 / 0.55)**(-2) * 60.0 * 10.0**(0.4 * 1.0) + &
               0.87 * 60.0**(-0.8333333) * q**1.6666666 - log(0.84)))
  want = core + (1.0 - core) / (1.0 + q**2)
  call check(close(sr, want), 'strehl')

  ! Set-up: the fringe tracker (11 <= 10 fails) cannot lengthen; the
  ! saturation check decides.
  call init_parameters(2)
  rate = 2.0 * 3.1415926 * (1.8 / 2.0)**2 * 10.0**(-2.94) / (1.9864848e-25 / 1.65e-6) * &
         0.46425e-6 * 0.5 * want * 10.0**(-0.4 * 2.0)
  total = rate * 0.02
  peak = total * 0.8 / 400.0
  call check(peak < 80000.0, 'no saturation')
  frames = int(80000.0 / peak)
  call check(nbtel == 2, 'set-up nbtel')
  call check(dit == 0.02, 'set-up dit')
  call check(close(vinst, 0.9 * 0.8), 'set-up vinst')
  call check(close(framerate, 50.0), 'set-up framerate')
  call check(close(nbphotperpixelini, total * 0.8), 'set-up interferometric photons')
  call check(close(nbphotperpixelinp, 0.2 * total / 2.0), 'set-up photometric photons')

  ! With the fringe tracker in range the integration lengthens to the
  ! fringe-tracking limit (frames x dit exceeds 20 s).
  fringetrackermag = 9.0
  objectmag = 12.0
  call init_parameters(2)
  call check(dit == 20.0, 'lengthened dit')

  ! The noise routines, with the host's rangau.
  nbtel = 2
  vinst = 0.8
  nbphotperpixelini = 2.7e7
  nbphotperpixelinp = 1.5e6
  nbpixinterf = 600
  nbpixphoto = 4
  ron = 12.0
  fracfluxininterferometry = 0.9
  totalobstime = 300.0
  framerate = 100.0
  randomizeoutput = .true.

  ndraws = 0
  v = 0.6
  call do_v2_noise(v, err)
  want = v2error(0.6)
  call check(close(err, want), 'squared-visibility error')
  call check(ndraws == 1 .and. lastwidth == err, 'one draw as wide as the error')
  call check(v == 0.6 + deviate, 'squared visibility perturbed')

  re = 0.3
  im = 0.4
  call do_v_noise(re, im, err)
  want = v2error(0.5) / (2.0 * (0.5 + deviate))
  call check(close(err, want), 'visibility error')
  call check(ndraws == 4 .and. lastwidth == err, 'three more draws, the last as wide as the error')
  call check(re == 0.3 + deviate .and. im == 0.4 + deviate, 'visibility perturbed')

  a = [0.8, 0.6, 0.5]
  amp = 0.24
  phi = 0.3
  call do_t3_noise(a, amp, phi, amperr, phierr)
  p = t3error(a)
  call check(close(phierr, p), 'closure-phase error')
  call check(close(amperr, p * 0.24), 'triple-amplitude error')
  call check(ndraws == 5 .and. lastwidth == 1.0, 'one unit draw per closure')
  call check(phi == 0.3 + deviate * phierr .and. amp == 0.24 + deviate * amperr, &
             'closure perturbed')

  randomizeoutput = .false.
  v = 0.6
  call do_v2_noise(v, err)
  call do_v_noise(re, im, err)
  call do_t3_noise(a, amp, phi, amperr, phierr)
  call check(ndraws == 5 .and. v == 0.6, 'no draw without randomisation')

  if (failures > 0) then
    print '(a, i0, a)', 'noise_fortran_host: ', failures, ' check(s) failed'
    stop 1
  end if
  print '(a)', 'noise_fortran_host: all checks passed'

contains

  subroutine check(condition, what)
    logical, intent(in) :: condition
    character(len=*), intent(in) :: what
    if (.not. condition) then
      failures = failures + 1
      print '(2a)', 'FAILED: ', what
    end if
  end subroutine check

  logical function close(actual, expected)
    real, intent(in) :: actual, expected
    close = abs(actual - expected) <= 2.0e-5 * abs(expected)
  end function close

  ! Squared-visibility error of x with the members set above and no floor.
  real function v2error(x)
    real, intent(in) :: x
    real :: vv, c, qq, e, k, s
    k = nbphotperpixelini
    s = ron
    vv = x * vinst
    c = (k * vv / nbtel)**2
    qq = k + k**2 + 4.0 * c + 2.0 * k**3 * (vv / nbtel)**2 + 2 * nbpixinterf * k * s**2 + &
         2 * nbpixinterf * (s * k * vv / nbtel)**2 + nbpixinterf**2 * s**4 + 3 * nbpixinterf * s**4
    c = max(c, 0.001)
    e = sqrt(nbpixphoto * s**2 + nbphotperpixelinp) / nbphotperpixelinp
    v2error = vv**2 * sqrt(2.0 * e**2 + qq / c**2) / sqrt(totalobstime * framerate) / vinst**2
  end function v2error

  real function t3error(amps)
    real, intent(in) :: amps(3)
    real :: w(3), pp, s2, s4, ww, u, tp, td, s
    integer :: n, np
    n = nbtel
    np = nbpixinterf
    s = ron
    w = vinst * amps
    pp = product(w)
    s2 = sum(w**2)
    s4 = sum(w**4)
    ww = (w(1) * w(2))**2 + (w(1) * w(3))**2 + (w(2) * w(3))**2
    u = n / nbphotperpixelini
    tp = u**3 * (n**3 - 2.0 * pp) + n**2 * u**2 * s2 - u**2 * (s4 + 2.0 * ww) + n * u * ww - &
         2.0 * u * pp * s2
    td = u**2 * np * s**2 * ww + u**4 * s**4 * (np**2 + 3 * np) * s2 + &
         u**6 * s**6 * (np**3 + 3 * np**2)
    t3error = sqrt(tp / (2.0 * pp**2) + td / (2.0 * pp**2)) / sqrt(totalobstime * framerate)
  end function t3error

end program noise_fortran_host
