// The dynamic symbol table of the loaded ZelPushSource.so, read from its file: it defines
// exactly the module's six entry points, so the platform layer and the base classes linked into
// the module cannot clash with a host's own (the counterpart of the DLL's export table test).
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../ServerTestUtil.h"

namespace {

std::string Narrow(const std::wstring& text) {
  std::string out(text.size() * 4 + 1, '\0');
  const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0],
                                     static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(cb > 0 ? static_cast<size_t>(cb - 1) : 0);
  return out;
}

// The names of the symbols the file's .dynsym defines (section index not SHN_UNDEF); empty
// with *pError set when the file is not a 64-bit ELF object with a dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path, std::string* pError) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  const auto* pEhdr = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  if (image.size() < sizeof(Elf64_Ehdr) || memcmp(pEhdr->e_ident, ELFMAG, SELFMAG) != 0 ||
      pEhdr->e_ident[EI_CLASS] != ELFCLASS64 ||
      pEhdr->e_shoff + pEhdr->e_shnum * sizeof(Elf64_Shdr) > image.size()) {
    *pError = path + " is not a 64-bit ELF file";
    return names;
  }
  const auto* pSections = reinterpret_cast<const Elf64_Shdr*>(image.data() + pEhdr->e_shoff);
  for (int i = 0; i < pEhdr->e_shnum; ++i) {
    if (pSections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = pSections[pSections[i].sh_link];
    const auto* pSymbols =
        reinterpret_cast<const Elf64_Sym*>(image.data() + pSections[i].sh_offset);
    const size_t count = pSections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t s = 1; s < count; ++s) {
      if (pSymbols[s].st_shndx == SHN_UNDEF) continue;
      names.emplace_back(image.data() + strings.sh_offset + pSymbols[s].st_name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  *pError = path + " has no dynamic symbol table";
  return names;
}

TEST(DynamicSymbols, DefinesExactlyTheSixEntryPoints) {
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  const std::vector<std::string> names = DefinedDynamicSymbols(Narrow(pModule->path), &error);
  ASSERT_TRUE(error.empty()) << error;
  const std::vector<std::string> expected = {
      "DllCanUnloadNow",   "DllGetClassObject",   "DllMain",
      "DllRegisterServer", "DllUnregisterServer", servertest::kGetOwnerExport,
  };
  EXPECT_EQ(expected, names);
}

}  // namespace
