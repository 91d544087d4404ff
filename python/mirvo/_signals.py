"""SIGTERM during a call that writes a file.

Its default action ends the process at once, leaving the call's temporary
file beside the output until a later run sweeps it. While such a call runs,
the signal instead becomes an exception that the call sees at its next check
for signals (every 0.1 s): it stops and removes its temporary. The signal is
then delivered again under the handler it found, so that the process ends as
the sender asked.
"""

import contextlib
import signal
import threading


class _Terminated(BaseException):
    """SIGTERM arrived during a call that writes."""


@contextlib.contextmanager
def terminate_cleanly():
    # Handlers can be set only from the main thread; a handler set by the
    # caller, or an ignored signal, is left as it is.
    if (threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL):
        yield
        return
    received = False

    def stop(signum, frame):
        nonlocal received
        received = True
        raise _Terminated()

    signal.signal(signal.SIGTERM, stop)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        if received:
            signal.raise_signal(signal.SIGTERM)
