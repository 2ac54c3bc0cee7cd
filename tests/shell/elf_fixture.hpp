// Bytes that start like an executable of this machine (a 64-bit ELF header),
// for the updater's tests: the install takes nothing else.
#pragma once

#include <elf.h>

#include <cstring>
#include <string>

namespace quorvala::test {

// An ELF header with the given fields, followed by `body`.
inline std::string elf_file(const std::string& body, unsigned char elf_class = ELFCLASS64,
                            unsigned char data = ELFDATA2LSB, uint16_t machine = EM_X86_64, uint16_t type = ET_DYN) {
    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = elf_class;
    h.e_ident[EI_DATA] = data;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = type;
    h.e_machine = machine;
    h.e_version = EV_CURRENT;
    h.e_ehsize = sizeof h;
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

}  // namespace quorvala::test
