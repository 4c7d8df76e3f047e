"""MPEG-1/2 Audio Layer I/II encoding with libmpenc, through its C interface (ctypes).

    import mpenc
    mp2 = mpenc.encode(samples, sample_rate=48000, channels=2, bitrate=256)
    mpenc.encode_file("out.mp2", samples, sample_rate=48000)

`samples` are interleaved: bytes (native-endian 16-bit), an array.array of type 'h', 'f' or
'd', or a NumPy array of int16 or float values, one-dimensional or shaped (instants, channels).
Float samples have full scale 1.0. The stream ends with enough silence that a decoder returns
every input sample, delayed by Encoder.delay samples.

The library is found through the MPENC_LIBRARY environment variable (a path to libmpenc.so),
else beside this module, else by the system's loader.
"""

import array
import ctypes
import ctypes.util
import os

__all__ = ["Encoder", "MpencError", "encode", "encode_file", "version", "MODES"]

# Channel modes by name, as the tool spells them.
MODES = {"auto": -1, "stereo": 0, "joint": 1, "dual": 2, "mono": 3}
# The encodings of mpenc.h: the reference frames, or the better-sounding improved ones.
ENCODINGS = {"reference": 0, "improved": 1}


class MpencError(Exception):
    """A refusal of the library: `code` is its result code, the message says why."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class _Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t)] + [
        (name, ctypes.c_int)
        for name in ("layer", "sample_rate", "channels", "bitrate", "mode", "crc",
                     "private_bit", "copyright", "original", "emphasis", "encoding",
                     "allow_nonstandard")
    ]


def _candidates():
    named = os.environ.get("MPENC_LIBRARY")
    if named:
        return [named]  # asked for explicitly: no other library is tried in its place
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, name) for name in ("libmpenc.so.1", "libmpenc.so")]
    found = [path for path in found if os.path.exists(path)]
    return found + [ctypes.util.find_library("mpenc") or "libmpenc.so.1"]


def _load():
    errors = []
    for candidate in _candidates():
        try:
            lib = ctypes.CDLL(candidate)
            break
        except OSError as error:
            errors.append(str(error))
    else:
        raise ImportError("libmpenc could not be loaded (set MPENC_LIBRARY to its path): " +
                          "; ".join(errors))
    size_t, c_int, ptr = ctypes.c_size_t, ctypes.c_int, ctypes.POINTER
    encoder = ctypes.c_void_p
    out = (ptr(ctypes.c_ubyte), size_t, ptr(size_t))
    signatures = {
        "mpenc_version": (ctypes.c_char_p, ()),
        "mpenc_api_version": (c_int, ()),
        "mpenc_strerror": (ctypes.c_char_p, (c_int,)),
        "mpenc_options_init": (c_int, (ptr(_Options),)),
        "mpenc_create": (c_int, (ptr(_Options), ptr(encoder), ctypes.c_char_p, size_t)),
        "mpenc_destroy": (None, (encoder,)),
        "mpenc_encode_bound": (size_t, (encoder, size_t)),
        "mpenc_flush_bound": (size_t, (encoder,)),
        "mpenc_encode_int16": (c_int, (encoder, ptr(ctypes.c_int16), size_t) + out),
        "mpenc_encode_float": (c_int, (encoder, ptr(ctypes.c_float), size_t) + out),
        "mpenc_flush": (c_int, (encoder,) + out),
        "mpenc_get_delay": (c_int, (encoder,)),
        "mpenc_get_frame_samples": (c_int, (encoder,)),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    if lib.mpenc_api_version() != 1:
        raise ImportError("libmpenc has C interface %d; this module speaks 1" %
                          lib.mpenc_api_version())
    probe = _Options()
    lib.mpenc_options_init(ctypes.byref(probe))
    if probe.size != ctypes.sizeof(_Options):
        raise ImportError("libmpenc's options record is %d bytes, this module's %d" %
                          (probe.size, ctypes.sizeof(_Options)))
    return lib


_lib = _load()


def version():
    """The library's version, as "1.0.0"."""
    return _lib.mpenc_version().decode()


def _check(code):
    if code != 0:
        raise MpencError(code, _lib.mpenc_strerror(code).decode())


def _is_numpy(samples):
    return type(samples).__module__.split(".")[0] == "numpy" and hasattr(samples, "dtype")


class Encoder:
    """One stream: encode() any number of times, then flush() once.

    Options (keywords): sample_rate (Hz, default 44100), channels (1 or 2, default 2), bitrate
    (kbit/s, default 192), layer (1 or 2, default 2), mode ("auto", "stereo", "joint", "dual"
    or "mono"; auto is mono for one channel, joint stereo for two), crc, private, copyright,
    original (booleans; original defaults to True), emphasis (0, 1 or 3),
    allow_nonstandard (accept the Layer II bitrate/mode pairs MPEG-1 does not allow),
    encoding ("improved", the default, which sounds better, or "reference", whose frames
    are the library's reference frames bit for bit with original=False). These defaults are
    the tool's. A refused option raises MpencError naming it, its value and what is allowed.
    """

    def __init__(self, sample_rate=44100, channels=2, bitrate=192, layer=2, mode="auto",
                 crc=False, private=False, copyright=False, original=True, emphasis=0,
                 allow_nonstandard=False, encoding="improved"):
        if mode not in MODES:
            raise ValueError("mode %r: allowed %s" % (mode, ", ".join(MODES)))
        if encoding not in ENCODINGS:
            raise ValueError("encoding %r: allowed %s" % (encoding, ", ".join(ENCODINGS)))
        options = _Options()
        _lib.mpenc_options_init(ctypes.byref(options))
        options.layer = int(layer)
        options.sample_rate = int(sample_rate)
        options.channels = int(channels)
        options.bitrate = int(bitrate)
        options.mode = MODES[mode]
        options.crc = int(crc)
        options.private_bit = int(private)
        options.copyright = int(copyright)
        options.original = int(original)
        options.emphasis = int(emphasis)
        options.allow_nonstandard = int(allow_nonstandard)
        options.encoding = ENCODINGS[encoding]
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(512)
        code = _lib.mpenc_create(ctypes.byref(options), ctypes.byref(handle), message,
                                 len(message))
        if code != 0:
            raise MpencError(code, message.value.decode())
        self._handle = handle
        self.channels = options.channels
        self.delay = _lib.mpenc_get_delay(handle)
        self.frame_samples = _lib.mpenc_get_frame_samples(handle)

    def _samples(self, samples):
        """(pointer, instants, float?, objects to keep alive) for a block of samples."""
        keep = []
        if _is_numpy(samples):
            import numpy
            data = numpy.ascontiguousarray(samples)
            if data.ndim == 2 and data.shape[1] != self.channels:
                raise ValueError("array of %d channels for an encoder of %d" %
                                 (data.shape[1], self.channels))
            if data.ndim not in (1, 2):
                raise ValueError("samples must be 1-D interleaved or (instants, channels)")
            if data.dtype == numpy.float64:
                data = data.astype(numpy.float32)
            if data.dtype not in (numpy.int16, numpy.float32):
                raise TypeError("samples of type %s: allowed int16, float32, float64" %
                                data.dtype)
            is_float = data.dtype == numpy.float32
            keep.append(data)
            view = memoryview(data).cast("B")
        else:
            if isinstance(samples, array.array) and samples.typecode == "d":
                samples = array.array("f", samples)
            view = memoryview(samples)
            if view.format not in ("B", "b", "c", "h", "f"):
                raise TypeError("samples of format %r: allowed bytes of 16-bit samples, or "
                                "array types 'h', 'f' and 'd'" % view.format)
            is_float = view.format == "f"
            view = view.cast("B")
        width = 4 if is_float else 2
        values, rest = divmod(view.nbytes, width)
        instants, odd = divmod(values, self.channels)
        if rest or odd:
            raise ValueError("%d bytes are not whole instants of %d %d-bit channels" %
                             (view.nbytes, self.channels, 8 * width))
        if view.readonly:
            raw = view.tobytes()
            keep.append(raw)
            address = ctypes.cast(ctypes.c_char_p(raw), ctypes.c_void_p)
        else:
            buffer = (ctypes.c_char * view.nbytes).from_buffer(view) if view.nbytes else None
            keep.append(buffer)
            address = ctypes.cast(buffer, ctypes.c_void_p) if buffer is not None else None
        ctype = ctypes.c_float if is_float else ctypes.c_int16
        return ctypes.cast(address, ctypes.POINTER(ctype)), instants, is_float, keep

    def _live(self):
        if self._handle is None:
            raise ValueError("the encoder is closed")
        return self._handle

    def encode(self, samples):
        """Encodes a block of interleaved samples; returns the frames it completed."""
        handle = self._live()
        pointer, instants, is_float, keep = self._samples(samples)
        out = (ctypes.c_ubyte * max(1, _lib.mpenc_encode_bound(handle, instants)))()
        written = ctypes.c_size_t()
        call = _lib.mpenc_encode_float if is_float else _lib.mpenc_encode_int16
        _check(call(handle, pointer, instants, out, len(out), ctypes.byref(written)))
        del keep
        return bytes(out[:written.value])

    def flush(self):
        """Encodes the rest and the tail of silence; returns the last frames."""
        handle = self._live()
        out = (ctypes.c_ubyte * _lib.mpenc_flush_bound(handle))()
        written = ctypes.c_size_t()
        _check(_lib.mpenc_flush(handle, out, len(out), ctypes.byref(written)))
        return bytes(out[:written.value])

    def close(self):
        if getattr(self, "_handle", None) is not None:
            _lib.mpenc_destroy(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


def encode(samples, **options):
    """A whole MPEG audio stream of `samples`; options as for Encoder."""
    with Encoder(**options) as encoder:
        return encoder.encode(samples) + encoder.flush()


def encode_file(path, samples, **options):
    """Encodes `samples` into the file `path`; returns its length in bytes.

    The file is written only once encoding succeeded, and removed again when writing fails, so
    that no partial stream is left behind.
    """
    data = encode(samples, **options)
    file = open(path, "wb")  # a file that cannot be opened is left as it was
    try:
        with file:
            file.write(data)
    except BaseException:
        try:
            os.remove(path)
        except OSError:
            pass
        raise
    return len(data)
