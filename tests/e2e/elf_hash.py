"""The ".hash" table of a big-endian ELF file, walked as the dynamic loader walks it."""


def elf_hash(name):
    v = 0
    for c in name.encode():
        v = (v << 4) + c
        g = v & 0xf0000000
        if g: v ^= g >> 24
        v &= ~g
    return v


def walk_hash(f):
    """The bucket count, the chain count and the names of the ".dynsym"
    entries that the chain of their bucket does not reach."""
    dynsym = f.get_section_by_name('.dynsym')
    h = f.get_section_by_name('.hash').data()
    word = lambda i: int.from_bytes(h[4 * i:4 * i + 4], 'big')
    nbucket, nchain = word(0), word(1)
    missing = []
    for i, sym in enumerate(dynsym.iter_symbols()):
        if not sym.name: continue
        j = word(2 + elf_hash(sym.name) % nbucket)
        while j != 0 and j != i:
            j = word(2 + nbucket + j)
        if j != i:
            missing.append(sym.name)
    return nbucket, nchain, missing
