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


def write_hive(path, tree, compacted=True):
    """The hive of tree below its root key, written to path; compacted
    unless asked otherwise (see compact)."""
    with open(path, "wb") as out:
        out.write(empty_hive())
    h = hivex.Hivex(str(path), write=True)
    _fill(h, h.root(), tree)
    h.commit(str(path))
    del h
    if compacted:
        compact(path)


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


class _Compactor:
    """Lays the cells that the root key reaches one after the other in new
    bins, the pointers between them rewritten, every cell's bytes as
    libhivex wrote them. libhivex never reuses a cell: each subkey it adds
    copies the parent's whole subkey list, so that a key of a thousand
    subkeys leaves 4 MB of lists behind."""

    def __init__(self, image):
        self.old = image
        self.moved = {}   # old cell offset -> new
        self.order = []   # old cells in their new order
        self.fixups = []  # (old cell, offset in it of a pointer)
        self.pending = []  # (then, cell) still to walk: no recursion, keys nest 512 deep

    def cell_size(self, at):
        return -struct.unpack_from("<i", self.old, BLOCK + at)[0]

    def u16(self, at):
        return struct.unpack_from("<H", self.old, BLOCK + at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.old, BLOCK + at)[0]

    def take(self, at):
        if at == 0xFFFFFFFF or at in self.moved:
            return False
        self.moved[at] = None
        self.order.append(at)
        return True

    def point(self, cell, field, then=None):
        """The pointer at cell+field (from the cell's size on), its target
        taken with then(target)."""
        target = self.u32(cell + field)
        if target == 0xFFFFFFFF:
            return
        self.fixups.append((cell, field))
        if self.take(target) and then:
            self.pending.append((then, target))

    def key(self, nk):
        self.point(nk, 4 + 0x1C, self.subkey_list)
        self.point(nk, 4 + 0x28, lambda at: self.value_list(at, self.u32(nk + 4 + 0x24)))
        self.point(nk, 4 + 0x2C, self.security)
        self.point(nk, 4 + 0x30)

    def subkey_list(self, at):
        kind, count = self.old[BLOCK + at + 4:BLOCK + at + 6], self.u16(at + 6)
        step = 4 if kind in (b"li", b"ri") else 8
        for i in range(count):
            self.point(at, 8 + step * i, self.subkey_list if kind == b"ri" else self.child)

    def child(self, nk):
        self.fixups.append((nk, 4 + 0x10))  # its parent
        self.key(nk)

    def value_list(self, at, count):
        for i in range(count):
            self.point(at, 4 + 4 * i, self.value)

    def value(self, vk):
        if self.u32(vk + 8) & 0x80000000 == 0 and self.u32(vk + 8) > 0:
            self.point(vk, 0x0C, self.data)

    def data(self, at):
        if self.old[BLOCK + at + 4:BLOCK + at + 6] == b"db":
            self.point(at, 8, lambda lst: [self.point(lst, 4 + 4 * i) for i in range(self.u16(at + 6))])

    def security(self, sk):
        self.point(sk, 8, self.security)
        self.point(sk, 12, self.security)

    def write(self):
        root = self.u32(-BLOCK + 0x24)
        self.take(root)
        self.pending.append((self.key, root))
        while self.pending:
            then, cell = self.pending.pop()
            then(cell)
        bins, used, start = [], 0, 0
        for at in self.order:
            size = self.cell_size(at)
            if not bins or used + size > len(bins[-1]):
                if bins:
                    self.close_bin(bins[-1], used, start)
                    start += len(bins[-1])
                bins.append(bytearray(max(BLOCK, (0x20 + size + BLOCK - 1) // BLOCK * BLOCK)))
                used = 0x20
            self.moved[at] = start + used
            bins[-1][used:used + size] = self.old[BLOCK + at:BLOCK + at + size]
            used += size
        self.close_bin(bins[-1], used, start)
        out = bytearray(self.old[:BLOCK]) + b"".join(bins)
        for cell, field in self.fixups:
            struct.pack_into("<I", out, BLOCK + self.moved[cell] + field, self.moved[self.u32(cell + field)])
        struct.pack_into("<II", out, 0x24, self.moved[root], len(out) - BLOCK)
        struct.pack_into("<I", out, 508, checksum(out))
        return bytes(out)

    @staticmethod
    def close_bin(bin_, used, start):
        """The bin's header, and a free cell for the rest of it."""
        struct.pack_into("<4sIIQQI", bin_, 0, b"hbin", start, len(bin_), 0, 0, 0)
        if used < len(bin_):
            struct.pack_into("<i", bin_, used, len(bin_) - used)


def compact(path):
    """Rewrites the hive at path with only the cells its keys reach."""
    with open(path, "rb") as source:
        image = source.read()
    with open(path, "wb") as out:
        out.write(_Compactor(image).write())
