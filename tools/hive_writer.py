"""Writes registry hives: an empty hive built here from the public layout
(the base block with its checksum, one bin holding the root key and its
security cell), then filled through libhivex's own writing functions
(Debian's python3-hivex).

A tree is a dict: "values" a list of (name, type, bytes), "keys" a list of
(name, tree); names are str."""

import struct
import sys

try:
    import hivex
except ImportError:  # an interpreter outside Debian's, of the same version
    sys.path.append("/usr/lib/python3/dist-packages")
    import hivex

BLOCK = 0x1000
# Everyone, full access, inherited by subkeys: what a new key takes.
_SID_EVERYONE = bytes([1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])
_ACE = struct.pack("<BBHI", 0, 2, 8 + len(_SID_EVERYONE), 0xF003F) + _SID_EVERYONE
_ACL = struct.pack("<BBHHH", 2, 0, 8 + len(_ACE), 1, 0) + _ACE
_DESCRIPTOR = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + _ACL


def checksum(base):
    """XOR of the base block's first 127 dwords, 0 and -1 avoided."""
    total = 0
    for (word,) in struct.iter_unpack("<I", base[:508]):
        total ^= word
    return {0: 1, 0xFFFFFFFF: 0xFFFFFFFE}.get(total, total)


def _cell(payload):
    size = (4 + len(payload) + 7) & ~7
    return struct.pack("<i", -size) + payload + bytes(size - 4 - len(payload))


def empty_hive(sequence=(1, 1)):
    """An empty hive: the base block and one bin with the root key."""
    root_at, name = 0x20, b"ROOT"
    sk_at = root_at + ((4 + 0x4C + len(name) + 7) & ~7)
    nk = struct.pack("<2sHQIIIIIIIIIIIIIIIHH", b"nk", 0x2C, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                     0, 0xFFFFFFFF, sk_at, 0xFFFFFFFF, 0, 0, 0, 0, 0, len(name), 0) + name
    sk = struct.pack("<2sHIIII", b"sk", 0, sk_at, sk_at, 1, len(_DESCRIPTOR)) + _DESCRIPTOR
    cells = _cell(nk) + _cell(sk)
    free = BLOCK - 0x20 - len(cells)
    hbin = struct.pack("<4sIIQQI", b"hbin", 0, BLOCK, 0, 0, 0) + cells + struct.pack("<i", free)
    hbin += bytes(BLOCK - len(hbin))
    base = bytearray(BLOCK)
    struct.pack_into("<4sIIQIIIIIII", base, 0, b"regf", sequence[0], sequence[1], 0, 1, 5, 0, 1,
                     root_at, BLOCK, 1)
    struct.pack_into("<I", base, 508, checksum(base))
    return bytes(base) + hbin


def _fill(h, node, tree):
    values = [{"key": name, "t": kind, "value": data} for name, kind, data in tree.get("values", ())]
    if values:
        h.node_set_values(node, values)
    for name, subtree in tree.get("keys", ()):
        _fill(h, h.node_add_child(node, name), subtree)


def write_hive(path, tree):
    """The hive of tree below its root key, written to path."""
    with open(path, "wb") as out:
        out.write(empty_hive())
    h = hivex.Hivex(str(path), write=True)
    _fill(h, h.root(), tree)
    h.commit(str(path))


def branch(tree, path=("Software", "Vandrel", "Ostrix", "quenmar")):
    """tree placed at path below the root."""
    for name in reversed(path):
        tree = {"keys": [(name, tree)]}
    return tree


SEGMENT = 16344


def move_to_big_data(path, key_path, value_name):
    """Moves the data of a value of more than one segment into a big-data
    cell, as Windows keeps such data (libhivex writes one cell): a new bin at
    the end holds the db cell, its segment list and the segments."""
    h = hivex.Hivex(str(path))
    node = h.root()
    for name in key_path:
        node = h.node_get_child(node, name)
    vk = h.node_get_value(node, value_name)
    _, data = h.value_value(vk)
    with open(path, "rb") as source:
        image = bytearray(source.read())
    bins = struct.unpack_from("<I", image, 0x28)[0]
    segments = [data[i:i + SEGMENT] for i in range(0, len(data), SEGMENT)]
    at = bins + 0x20  # offsets count from the first bin
    cells = b""
    seg_offsets = []
    for segment in segments:
        seg_offsets.append(at + len(cells))
        cells += _cell(segment)
    list_at = at + len(cells)
    cells += _cell(struct.pack(f"<{len(seg_offsets)}I", *seg_offsets))
    db_at = at + len(cells)
    cells += _cell(struct.pack("<2sHI", b"db", len(segments), list_at))
    size = (0x20 + len(cells) + 4 + BLOCK - 1) // BLOCK * BLOCK
    free = size - 0x20 - len(cells)
    hbin = struct.pack("<4sIIQQI", b"hbin", bins, size, 0, 0, 0) + cells + struct.pack("<i", free)
    image = image[:BLOCK + bins] + hbin + bytes(size - len(hbin))
    old = BLOCK + struct.unpack_from("<I", image, vk + 0x0C)[0]
    image[old + 4:old + 4 + len(data)] = bytes(len(data))  # only the db cell holds the data now
    struct.pack_into("<I", image, vk + 0x0C, db_at)
    struct.pack_into("<I", image, 0x28, bins + size)
    struct.pack_into("<I", image, 508, checksum(image))
    with open(path, "wb") as out:
        out.write(image)
