// Writes the seeds of the recorder-disk fuzz targets from a small generated
// disk: SEEDS/device_index, SEEDS/name, SEEDS/search, SEEDS/read.
#include <fstream>
#include <iterator>

#include "fuzz_disk.h"

namespace {

zorv::fuzz::Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return zorv::fuzz::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Seed(const std::string& dir, const std::string& name, const zorv::fuzz::Bytes& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string seeds = argv[1];
  // The disk is built under a seeds folder of the scratch root, and the whole root is removed
  // before exit.
  const std::string root = zorv::fuzz::Root() + "seeds/";
  const zorv::diskfixture::DiskImage disk = zorv::diskfixture::WriteDiskImage(zorv::fuzz::SmallDisk(), root);
  const zorv::fuzz::Bytes device = ReadAll(disk.devicePath), index = ReadAll(disk.indexPath);
  const zorv::fuzz::Bytes data = ReadAll(disk.recordings[0].dataPath), gops = ReadAll(disk.recordings[0].gopPath);
  // A length-prefixed device file, then the index file taking the rest, as SplitInput with two
  // parts reads it.
  Seed(seeds + "/device_index", "disk", zorv::fuzz::JoinInput({device, index}));
  // Only the first 32 bytes of the index, the base, so the index file must hold at least that
  // many.
  Seed(seeds + "/device_index", "base_only", zorv::fuzz::JoinInput({device, zorv::fuzz::Bytes(index.begin(), index.begin() + 32)}));
  // The search target takes its first 36 bytes as the device file and the rest as the index, with
  // no length in between.
  zorv::fuzz::Bytes search = device;
  search.insert(search.end(), index.begin(), index.end());
  Seed(seeds + "/search", "disk", search);
  // The first recording's data and GOP index files, the two the read target overwrites.
  Seed(seeds + "/read", "disk", zorv::fuzz::JoinInput({data, gops}));
  int n = 0;
  // Each recording's name becomes a seed named by its position, counted from 0.
  for (const auto& r : disk.recordings) Seed(seeds + "/name", std::to_string(n++), zorv::fuzz::Bytes(r.name.begin(), r.name.end()));
  Seed(seeds + "/name", "short", zorv::fuzz::Bytes{'1', '2', '_', '3'});
  std::filesystem::remove_all(zorv::fuzz::Root());
  return 0;
}
