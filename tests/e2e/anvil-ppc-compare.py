"""Compares two relocatable PowerPC ELF objects as a linker sees them.

The allocated section bytes must agree outside relocated fields (one
assembler stores the resolved value there even when a RELA relocation stays,
the other writes zero), the relocations must agree as (section, offset,
type, target, addend) with a section symbol plus offset counted equal to a
local label at that place, and the global symbols must be the same, a
defined one at the same place. Prints the differences and exits 1 when
there are any.
"""
import sys

from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection

# Relocation types whose field is a halfword; every other one is masked as
# the whole word that holds it.
HALFWORD_TYPES = {3, 4, 5, 6, 14, 15, 16, 17, 25, 29, 30, 31, 32, 33, 34, 35, 36,
                  69, 70, 71, 72, 74, 75, 76, 77} | set(range(79, 95)) | {102, 103, 104,
                  105, 106, 107, 108, 110, 111, 112, 113, 114, 116}


def load(path):
    stream = open(path, 'rb')
    return ELFFile(stream)


def target_of(elf, symtab, index, addend):
    sym = symtab.get_symbol(index)
    bind = sym['st_info']['bind']
    shndx = sym['st_shndx']
    if bind != 'STB_LOCAL' or not isinstance(shndx, int):
        return ('symbol', sym.name, addend)
    section = elf.get_section(shndx).name
    return ('place', section, sym['st_value'] + addend)


def relocations(elf):
    symtab = elf.get_section_by_name('.symtab')
    result = []
    masks = {}
    for section in elf.iter_sections():
        if not isinstance(section, RelocationSection):
            continue
        target = elf.get_section(section['sh_info']).name
        for reloc in section.iter_relocations():
            kind = reloc['r_info_type']
            offset = reloc['r_offset']
            addend = reloc['r_addend'] if reloc.is_RELA() else 0
            result.append((target, offset, kind) + target_of(elf, symtab, reloc['r_info_sym'], addend))
            if kind in HALFWORD_TYPES:
                field = range(offset, offset + 2)
            else:
                field = range(offset & ~3, (offset & ~3) + 4)
            masks.setdefault(target, set()).update(field)
    return sorted(result, key=repr), masks


def allocated_bytes(elf, masks):
    result = {}
    for section in elf.iter_sections():
        if not section['sh_flags'] & 2 or section['sh_type'] == 'SHT_NOBITS':
            continue
        data = bytearray(section.data())
        for i in masks.get(section.name, ()):
            if i < len(data):
                data[i] = 0
        if data:
            result[section.name] = bytes(data)
    return result


def global_symbols(elf):
    symtab = elf.get_section_by_name('.symtab')
    names = set()
    for sym in symtab.iter_symbols():
        if sym['st_info']['bind'] not in ('STB_GLOBAL', 'STB_WEAK'):
            continue
        shndx = sym['st_shndx']
        if isinstance(shndx, int):
            place = (elf.get_section(shndx).name, sym['st_value'])
        else:
            place = ('UND',) if shndx == 'SHN_UNDEF' else ('DEF',)
        names.add((sym.name, sym['st_info']['bind']) + place)
    return names


def main():
    ours, theirs = load(sys.argv[1]), load(sys.argv[2])
    our_relocs, our_masks = relocations(ours)
    their_relocs, their_masks = relocations(theirs)
    for name, fields in their_masks.items():
        our_masks.setdefault(name, set()).update(fields)
    failed = False
    if our_relocs != their_relocs:
        failed = True
        for r in sorted(set(our_relocs) - set(their_relocs), key=repr):
            print('only in', sys.argv[1], r)
        for r in sorted(set(their_relocs) - set(our_relocs), key=repr):
            print('only in', sys.argv[2], r)
    our_bytes, their_bytes = allocated_bytes(ours, our_masks), allocated_bytes(theirs, our_masks)
    for name in sorted(set(our_bytes) | set(their_bytes)):
        a, b = our_bytes.get(name, b''), their_bytes.get(name, b'')
        # A section padded up to its alignment at the end is the same section.
        if len(a) > len(b) and not any(a[len(b):]):
            a = a[:len(b)]
        if a != b:
            failed = True
            first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            print(f'{name}: bytes differ from offset {first:#x} (sizes {len(a)}, {len(b)}):',
                  a[first:first + 8].hex(), b[first:first + 8].hex())
    if global_symbols(ours) != global_symbols(theirs):
        failed = True
        print('global symbols differ:', global_symbols(ours) ^ global_symbols(theirs))
    sys.exit(1 if failed else 0)


main()
