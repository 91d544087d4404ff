"""Prints the site-packages folder under a prefix that this interpreter
reads .pth files from (the system's or the user's), or nothing.

    python3 site_folder.py PREFIX
"""

import os
import site
import sys


def site_folder(prefix):
    prefix = os.path.abspath(prefix)
    folders = list(site.getsitepackages())
    if site.ENABLE_USER_SITE is not False:
        folders.append(site.getusersitepackages())
    for folder in folders:
        if os.path.abspath(folder).startswith(prefix + os.sep):
            return folder
    return ""


if __name__ == "__main__":
    print(site_folder(sys.argv[1]))
