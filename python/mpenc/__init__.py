"""MPEG-1/2 Audio Layer I/II encoding with libmpenc, through its C interface (ctypes).

    import mpenc
    mp2 = mpenc.encode(samples, sample_rate=48000, channels=2, bitrate=256)
    mpenc.encode_file("out.mp2", samples, sample_rate=48000)

`samples` are interleaved: bytes (native-endian 16-bit), an array.array of type 'h', 'f' or
'd', a list of numbers (ints are 16-bit values, floats have full scale 1.0; a list of
[left, right] pairs is taken instant by instant), or a NumPy array of int16 or float values
in any byte order, one-dimensional or shaped (instants, channels). Float samples have full
scale 1.0. The stream ends with enough silence that a decoder returns every input sample,
delayed by Encoder.delay samples.

One Encoder may be shared by threads: its calls take turns. The library is found through the
MPENC_LIBRARY environment variable (a path to the library), else beside this module, else by
the system's loader.
"""

from __future__ import annotations

import array
import ctypes
import ctypes.util
import itertools
import numbers
import operator
import os
import secrets
import stat
import sys
import threading
import warnings
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence, Tuple, Union

if TYPE_CHECKING:  # NumPy is optional
    import numpy.typing

__all__ = ["Encoder", "MpencError", "encode", "encode_file", "save", "version", "MODES",
           "ENCODINGS", "EMPHASES"]

# Channel modes by name, as the tool spells them.
MODES = {"auto": -1, "stereo": 0, "joint": 1, "dual": 2, "mono": 3}
# The encodings of mpenc.h: the better-sounding improved frames, or the reference ones.
ENCODINGS = {"reference": 0, "improved": 1}
# Emphasis by name, in the tool's long and short spellings, and by header code.
EMPHASES = {"none": 0, "n": 0, "50/15": 1, "5": 1, "ccitt": 3, "c": 3}

# What encode() takes; see the module's description.
Samples = Union[bytes, bytearray, memoryview, array.array, Sequence[float],
                Sequence[Sequence[float]], "numpy.typing.NDArray[Any]"]

_INT_MIN = -(2 ** 31)
_INT_MAX = 2 ** 31 - 1
_SIZE_MAX = ctypes.c_size_t(-1).value


class MpencError(ValueError):
    """A refusal of the library: `code` is its result code, the message says why."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code


class _Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t)] + [
        (name, ctypes.c_int)
        for name in ("layer", "sample_rate", "channels", "bitrate", "mode", "crc",
                     "private_bit", "copyright", "original", "emphasis", "encoding",
                     "allow_nonstandard", "ancillary_bytes")
    ]


def _library_names() -> Tuple[str, ...]:
    if sys.platform == "win32":
        return ("mpenc.dll", "libmpenc.dll")
    if sys.platform == "darwin":
        return ("libmpenc.1.dylib", "libmpenc.dylib")
    return ("libmpenc.so.1", "libmpenc.so")


def _candidates() -> "list[str]":
    named = os.environ.get("MPENC_LIBRARY")
    if named:
        return [named]  # asked for explicitly: no other library is tried in its place
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, name) for name in _library_names()]
    found = [path for path in found if os.path.exists(path)]
    return found + [ctypes.util.find_library("mpenc") or _library_names()[0]]


def _load() -> ctypes.CDLL:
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
    size_t, c_int, ptr, void_p = ctypes.c_size_t, ctypes.c_int, ctypes.POINTER, ctypes.c_void_p
    # Buffers are passed as addresses: the module keeps each one alive across its call.
    out = (void_p, size_t, ptr(size_t))
    signatures = {
        "mpenc_version": (ctypes.c_char_p, ()),
        "mpenc_api_version": (c_int, ()),
        "mpenc_strerror": (ctypes.c_char_p, (c_int,)),
        "mpenc_options_init_size": (c_int, (ptr(_Options), ctypes.c_size_t)),
        "mpenc_validate": (c_int, (ptr(_Options), ctypes.c_char_p, size_t)),
        "mpenc_create": (c_int, (ptr(_Options), ptr(void_p), ctypes.c_char_p, size_t)),
        "mpenc_destroy": (None, (void_p,)),
        "mpenc_encode_bound": (size_t, (void_p, size_t)),
        "mpenc_flush_bound": (size_t, (void_p,)),
        "mpenc_encode_int16": (c_int, (void_p, void_p, size_t) + out),
        "mpenc_encode_float": (c_int, (void_p, void_p, size_t) + out),
        "mpenc_flush": (c_int, (void_p,) + out),
        "mpenc_get_delay": (c_int, (void_p,)),
        "mpenc_get_frame_samples": (c_int, (void_p,)),
        "mpenc_get_frame_count": (ctypes.c_uint64, (void_p,)),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    if lib.mpenc_api_version() != 2:
        raise ImportError("libmpenc has C interface %d; this module speaks 2" %
                          lib.mpenc_api_version())
    probe = _Options()
    if lib.mpenc_options_init_size(ctypes.byref(probe), ctypes.sizeof(_Options)) != 0:
        raise ImportError("libmpenc reads no options record of %d bytes, this module's" %
                          ctypes.sizeof(_Options))
    return lib


_lib = _load()


def version() -> str:
    """The library's version, as "1.0.0"."""
    return _lib.mpenc_version().decode()


def _check(code: int) -> None:
    if code != 0:
        raise MpencError(code, _lib.mpenc_strerror(code).decode())


def _is_numpy(samples: object) -> bool:
    return type(samples).__module__.split(".")[0] == "numpy" and hasattr(samples, "dtype")


def _whole(field: str, value: object) -> Tuple[int, bool]:
    """(the C value, whether it fits) of an integer option; refuses what is not a number.

    A value that is no whole number, or that an int of the library cannot hold, does not fit:
    the caller then lets the library refuse a stand-in and names the value given.
    """
    if isinstance(value, bool):
        return int(value), True
    try:
        number = operator.index(value)
    except TypeError:
        if not isinstance(value, numbers.Real):
            raise TypeError("%s %r: pass a whole number" % (field, value)) from None
        if not float(value).is_integer():
            return _INT_MIN, False
        number = int(value)
    if not _INT_MIN < number <= _INT_MAX:
        return _INT_MIN, False
    return number, True


def _flag(field: str, value: object) -> object:
    if isinstance(value, (bool, numbers.Integral)):
        return value
    if _is_numpy(value) and getattr(value, "dtype").kind == "b":
        return bool(value)
    raise TypeError("%s %r: pass True or False" % (field, value))


def _emphasis(value: object) -> object:
    if isinstance(value, str):
        try:
            return EMPHASES[value.lower()]
        except KeyError:
            raise ValueError("emphasis %r: allowed 'none', '50/15' and 'ccitt' (or 'n', '5', "
                             "'c'; the header codes 0, 1 and 3)" % value) from None
    return value


def _named(table: dict, field: str, value: object) -> int:
    try:
        return table[value]
    except (KeyError, TypeError):
        raise ValueError("%s %r: allowed %s" % (field, value, ", ".join(table))) from None


def _create(fields: dict) -> Tuple[ctypes.c_void_p, _Options]:
    """A new encoder for the options, or MpencError with the library's message."""
    options = _Options()
    _lib.mpenc_options_init_size(ctypes.byref(options), ctypes.sizeof(options))
    stand_ins = {}
    for field, value in fields.items():
        number, fits = _whole(field, value)
        if not fits:
            stand_ins[field] = value
        setattr(options, field, number)
    handle = ctypes.c_void_p()
    message = ctypes.create_string_buffer(512)
    code = _lib.mpenc_create(ctypes.byref(options), ctypes.byref(handle), message,
                             len(message))
    if code != 0:
        text = message.value.decode()
        # A value ctypes could not carry was replaced by the library's least int, which every
        # integer option refuses; the message names the value given instead.
        for field, value in stand_ins.items():
            text = text.replace("%s %d" % (field, _INT_MIN), "%s %r" % (field, value))
        raise MpencError(code, text)
    if stand_ins:  # every option refuses the stand-in: this cannot be reached
        _lib.mpenc_destroy(handle)
        raise AssertionError("the library accepted %r" % stand_ins)
    return handle, options


def _sequence_values(values: Sequence[Any], channels: int) -> array.array:
    """An array of a list of numbers: ints are 16-bit values, any float makes them floats."""
    if values and isinstance(values[0], (list, tuple)):
        lengths = {len(v) if isinstance(v, (list, tuple)) else -1 for v in values}
        if lengths == {channels}:
            values = list(itertools.chain.from_iterable(values))
        elif len(values) == channels and len(lengths) == 1:
            raise ValueError("a list of %d lists of %d values looks planar (channels first); "
                             "pass it instant by instant: list(zip(*values))"
                             % (channels, lengths.pop()))
        else:
            raise ValueError("a list of lists: pass one list of %d values per instant, or "
                             "one flat list of interleaved values" % channels)
    try:
        return array.array("h", values)
    except OverflowError:
        raise ValueError("a list of ints holds 16-bit values, -32768 to 32767; pass floats "
                         "of full scale 1.0 for other scales") from None
    except TypeError:
        pass
    try:
        return array.array("f", values)
    except TypeError:
        raise TypeError("a list of samples holds numbers (ints of 16 bits or floats of full "
                        "scale 1.0)") from None


class Encoder:
    """One stream: encode() any number of times, then flush() once.

    Options (keywords): sample_rate (Hz, default 44100), channels (1 or 2, default 2), bitrate
    (kbit/s, default 192), layer (1 or 2, default 2), mode ("auto", "stereo", "joint", "dual"
    or "mono"; auto is mono for one channel, joint stereo for two), crc, private, copyright,
    original (booleans; original defaults to True), emphasis ("none", "50/15" or "ccitt", or
    the header codes 0, 1 and 3), allow_nonstandard (accept the Layer II bitrate/mode pairs
    MPEG-1 does not allow), encoding ("improved", the default, which sounds better, or
    "reference", whose frames are the library's reference frames bit for bit with
    original=False). These defaults are the tool's. A refused option raises MpencError (a
    ValueError) naming it, the value given and what is allowed.

    The calls of one Encoder take turns, so threads may share it; close() waits for a call
    under way. Leaving a `with` block normally after encode() took samples, but without
    flush(), raises RuntimeError, since the stream's last frames would be lost; call close()
    first to abandon a stream.
    """

    def __init__(self, sample_rate: int = 44100, channels: int = 2, bitrate: int = 192,
                 layer: int = 2, mode: str = "auto", crc: bool = False, private: bool = False,
                 copyright: bool = False, original: bool = True,
                 emphasis: Union[int, str] = 0, allow_nonstandard: bool = False,
                 encoding: str = "improved") -> None:
        self._handle: Optional[ctypes.c_void_p] = None
        self._lock = threading.Lock()
        self._pending = False  # samples taken, stream not finished
        fields = {
            "layer": layer, "sample_rate": sample_rate, "channels": channels,
            "bitrate": bitrate, "mode": _named(MODES, "mode", mode),
            "crc": _flag("crc", crc), "private_bit": _flag("private", private),
            "copyright": _flag("copyright", copyright),
            "original": _flag("original", original), "emphasis": _emphasis(emphasis),
            "allow_nonstandard": _flag("allow_nonstandard", allow_nonstandard),
            "encoding": _named(ENCODINGS, "encoding", encoding),
        }
        handle, options = _create(fields)
        self._handle = handle
        self.channels: int = options.channels
        self.sample_rate: int = options.sample_rate
        self.delay: int = _lib.mpenc_get_delay(handle)
        self.frame_samples: int = _lib.mpenc_get_frame_samples(handle)

    def _block(self, samples: Samples) -> Tuple[Optional[int], int, bool, object]:
        """(address, instants, float?, object that holds the memory) of a block of samples."""
        if _is_numpy(samples):
            return self._numpy_block(samples)
        if isinstance(samples, (list, tuple)):
            samples = _sequence_values(samples, self.channels)
        elif isinstance(samples, str):
            raise TypeError("samples are a str: pass bytes of 16-bit samples, an array, a list "
                            "of numbers or a NumPy array")
        if isinstance(samples, array.array) and samples.typecode == "d":
            samples = array.array("f", samples)
        try:
            view = memoryview(samples)
        except TypeError:
            raise TypeError("samples of type %s: pass bytes of native-endian 16-bit samples, "
                            "an array.array ('h', 'f' or 'd'), a list of numbers or a NumPy "
                            "array" % type(samples).__name__) from None
        formats = {"B": False, "b": False, "c": False, "h": True, "f": True}
        if view.format not in formats:
            raise TypeError("samples of format %r: pass bytes of 16-bit samples, or array "
                            "types 'h', 'f' and 'd' (array.array('h', values))" % view.format)
        is_float = view.format == "f"
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        width = 4 if is_float else 2
        values, rest = divmod(view.nbytes, width)
        instants, odd = divmod(values, self.channels)
        if rest or odd:
            raise ValueError("%d bytes are not whole instants of %d %d-bit channels" %
                             (view.nbytes, self.channels, 8 * width))
        if view.nbytes == 0:
            return None, 0, is_float, None
        if isinstance(samples, bytes):
            # Immutable, so the library may read it in place.
            holder: object = ctypes.c_char_p(samples)
            return ctypes.cast(holder, ctypes.c_void_p).value, instants, is_float, holder
        if view.readonly:
            holder = ctypes.create_string_buffer(view.tobytes(), view.nbytes)
        else:
            holder = (ctypes.c_char * view.nbytes).from_buffer(view.cast("B"))
        return ctypes.addressof(holder), instants, is_float, holder

    def _numpy_block(self, samples: Any) -> Tuple[Optional[int], int, bool, object]:
        import numpy
        kind, size = samples.dtype.kind, samples.dtype.itemsize
        if kind == "f":
            target = numpy.dtype(numpy.float32)
        elif kind == "i" and size == 2:
            target = numpy.dtype(numpy.int16)
        else:
            raise TypeError("samples of type %s: pass int16 values or floats of full scale 1.0 "
                            "(samples.astype(numpy.int16) if these are 16-bit values)"
                            % samples.dtype)
        shape = samples.shape
        if samples.ndim == 2:
            if shape[1] != self.channels:
                if shape[0] == self.channels:
                    raise ValueError("an array of shape %s looks planar (channels first); "
                                     "pass array.T" % (shape,))
                raise ValueError("an array of shape %s for an encoder of %d channels: pass "
                                 "(instants, %d)" % (shape, self.channels, self.channels))
        elif samples.ndim != 1:
            raise ValueError("an array of shape %s: pass one dimension of interleaved values "
                             "or (instants, channels)" % (shape,))
        elif samples.size % self.channels:
            raise ValueError("%d values are not whole instants of %d channels"
                             % (samples.size, self.channels))
        # Native byte order, the library's sample type, one block of memory.
        data = numpy.ascontiguousarray(samples, dtype=target)
        instants = data.size // self.channels
        if instants == 0:
            return None, 0, kind == "f", None
        return data.ctypes.data, instants, kind == "f", data

    def _live(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ValueError("the encoder is closed")
        return self._handle

    def _call(self, function: Any, *arguments: Any, bound: int) -> bytes:
        """Runs one encode or flush call into a buffer of `bound` bytes; returns its frames."""
        if bound == _SIZE_MAX:
            raise MemoryError("the block is too long for one call")
        # bytearray's memory is not touched before the library writes it.
        out = bytearray(max(1, bound))
        buffer = (ctypes.c_char * len(out)).from_buffer(out)
        written = ctypes.c_size_t()
        _check(function(*arguments, ctypes.addressof(buffer), len(out), ctypes.byref(written)))
        return ctypes.string_at(buffer, written.value)

    def encode(self, samples: Samples) -> bytes:
        """Encodes a block of interleaved samples; returns the frames it completed."""
        address, instants, is_float, holder = self._block(samples)
        call = _lib.mpenc_encode_float if is_float else _lib.mpenc_encode_int16
        with self._lock:
            handle = self._live()
            frames = self._call(call, handle, address, instants,
                                bound=_lib.mpenc_encode_bound(handle, instants))
            self._pending = self._pending or instants > 0
        del holder  # the samples' memory is needed only until here
        return frames

    def flush(self) -> bytes:
        """Encodes the rest and the tail of silence; returns the last frames."""
        with self._lock:
            handle = self._live()
            frames = self._call(_lib.mpenc_flush, handle, bound=_lib.mpenc_flush_bound(handle))
            self._pending = False
        return frames

    @property
    def frames(self) -> int:
        """Frames returned so far."""
        with self._lock:
            return int(_lib.mpenc_get_frame_count(self._live()))

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Frees the encoder (after a call under way in another thread); later calls raise
        ValueError. Abandons a stream that was not flushed."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return  # __init__ did not get that far
        with lock:
            if self._handle is not None:
                _lib.mpenc_destroy(self._handle)
                self._handle = None
                self._pending = False

    def __enter__(self) -> "Encoder":
        return self

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        lost = getattr(self, "_pending", False) and self._handle is not None
        self.close()
        if kind is None and lost:
            raise RuntimeError("the with block ended without flush(): the stream's last frames "
                               "were never returned; call flush() before leaving it, or "
                               "close() to abandon the stream")

    def __del__(self) -> None:
        if getattr(self, "_pending", False) and self._handle is not None:
            warnings.warn("an Encoder was collected without flush(); the stream's last frames "
                          "were lost", ResourceWarning, stacklevel=2)
        self.close()


def encode(samples: Samples, **options: Any) -> bytes:
    """A whole MPEG audio stream of `samples`; options as for Encoder."""
    with Encoder(**options) as encoder:
        return encoder.encode(samples) + encoder.flush()


def encode_file(path: Union[str, "os.PathLike[str]"], samples: Samples, **options: Any) -> int:
    """Encodes `samples` into the file `path`; returns its length in bytes.

    As the tool does: the stream is encoded first, then written to a hidden temporary file
    beside the target, which is renamed to the target's name once complete, so that the
    target holds the old contents or the whole new stream, never a part. A replaced file keeps
    its mode (and its owner, where the system allows); a file with several names, or whose
    owner cannot be kept, is overwritten in place once the temporary is complete, which a
    failure part way (a full disk) leaves partly overwritten. A symbolic link is followed and
    stays a link. A device or a pipe is written to directly. Nothing but the temporary is
    ever removed.
    """
    data = encode(samples, **options)
    save(path, lambda fd: _write_all(fd, data))
    return len(data)


def save(path: Union[str, "os.PathLike[str]"], produce: Callable[[int], None]) -> None:
    """Writes a file as encode_file does: produce(fd) writes the contents to a descriptor."""
    target = os.path.realpath(os.fspath(path))
    try:
        old: Optional[os.stat_result] = os.stat(target)
    except FileNotFoundError:
        old = None
    if old is not None and stat.S_ISDIR(old.st_mode):
        raise IsADirectoryError("%s is a folder" % os.fspath(path))
    if old is not None and not stat.S_ISREG(old.st_mode):
        # A device or a pipe: there is nothing to replace.
        fd = os.open(target, os.O_WRONLY | _O_NOCTTY | _O_BINARY)
        try:
            produce(fd)
        finally:
            os.close(fd)
        return
    if old is not None:
        # Replaced only when it may be written, as a shell's ">" would.
        os.close(os.open(target, os.O_WRONLY | _O_NOFOLLOW))
    temp, fd = _temporary(*os.path.split(target))
    try:
        try:
            produce(fd)
            os.fsync(fd)
            # A second name would keep the old contents after a rename; so would an owner
            # that cannot be given to the new file.
            in_place = old is not None and (old.st_nlink > 1 or not _keep_owner(fd, old))
            if old is not None and not in_place:
                _chmod(fd, temp, stat.S_IMODE(old.st_mode))
        finally:
            os.close(fd)
        if in_place:
            _copy_over(temp, target)
        else:
            os.replace(temp, target)
    except BaseException:
        _remove(temp)
        raise
    if in_place:
        _remove(temp)


def _copy_over(source: str, target: str) -> None:
    with open(source, "rb") as data:
        fd = os.open(target, os.O_WRONLY | os.O_TRUNC | _O_NOFOLLOW | _O_BINARY)
        try:
            for block in iter(lambda: data.read(1 << 16), b""):
                _write_all(fd, block)
            os.fsync(fd)
        finally:
            os.close(fd)


_O_NOCTTY = getattr(os, "O_NOCTTY", 0)
_O_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_O_BINARY = getattr(os, "O_BINARY", 0)  # Windows would otherwise translate line ends


def _temporary(folder: str, name: str) -> Tuple[str, int]:
    """A new hidden file ".NAME.mpenc-XXXXXX" in `folder`, created with the mode a plain
    create gives (0666 less the umask), and its descriptor. NAME is cut short where the whole
    would pass the file-name limit."""
    name = name[:255 - len("..mpenc-XXXXXX")]
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0) | _O_BINARY
    for _ in range(100):
        path = os.path.join(folder, ".%s.mpenc-%s" % (name, secrets.token_hex(3)))
        try:
            return path, os.open(path, flags, 0o666)
        except FileExistsError:
            continue
    raise FileExistsError("no free temporary name in %s" % folder)


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _chmod(fd: int, path: str, mode: int) -> None:
    if hasattr(os, "fchmod"):
        os.fchmod(fd, mode)
    else:
        os.chmod(path, mode)


def _keep_owner(fd: int, old: os.stat_result) -> bool:
    """Gives the temporary the old file's owner and group; False where that is not allowed."""
    if not hasattr(os, "fchown"):
        return True
    mine = os.fstat(fd)
    if (mine.st_uid, mine.st_gid) == (old.st_uid, old.st_gid):
        return True
    try:
        os.fchown(fd, old.st_uid, old.st_gid)
        return True
    except OSError:
        return False


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except OSError:
        pass
