"""python -m mpenc: encodes a WAV file as the mpenc tool does, or a batch on a Dask cluster."""

import sys

from .command import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
