// Any bytes as a board information block: the decoder must read only what it
// was given, keep every text within its field's width and every number within
// its encoding's range, and decode a block it has decoded once, when written
// back by the simulated flash, to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bringup/FlashUnit.h"
#include "sim/SimFlash.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

sim::FlashProfile ProfileOf(const TBoardInfo& r) {
  sim::FlashProfile p;
  for (size_t g = 0; g < 3; ++g) {
    const TRevisionGroup& s = r.RevisionGroups[g];
    p.Revisions[g] = {s.Code1, s.Code2, s.Code3, s.Day, s.Month, s.Year};
  }
  auto descriptor = [](const TDescriptorGroup& d) {
    sim::FlashDescriptor f{d.TextA, d.ByteA, d.TextB, d.ByteB, {}};
    for (size_t i = 0; i < 6; ++i) f.Numbers[i] = static_cast<uint32_t>(d.Numbers[i]);
    return f;
  };
  p.DescriptorA = descriptor(r.DescriptorA);
  p.DescriptorB = descriptor(r.DescriptorB);
  p.MiscByte = r.MiscByte;
  p.MiscWord = r.MiscWord;
  p.MiscNumber = static_cast<uint32_t>(r.MiscNumber);
  p.AD = {r.ADCount, r.ADType, r.ADParameter};
  p.DA = {r.DACount, r.DAType, r.DAParameter};
  p.TTL = {r.TTLCount, r.TTLType, r.TTLParameter};
  p.CounterA = {r.CounterCountA, r.CounterTypeA, r.CounterParameterA};
  p.CounterB = {r.CounterCountB, r.CounterTypeB, r.CounterParameterB};
  p.Extra = {r.ExtraCount, r.ExtraType, r.ExtraParameter};
  p.ModelName = r.ModelName;
  p.Manufacturer = r.Manufacturer;
  p.Distributor = r.Distributor;
  p.CardName = r.CardName;
  p.SerialText = r.SerialText;
  p.CustomerName = r.CustomerName;
  p.StampText = r.StampText;
  p.StampDay = r.StampDay;
  p.StampMonth = r.StampMonth;
  p.StampYear = r.StampYear;
  p.SoftwareExtensionMask = SoftwareExtensionMask(r);
  p.HardwareExtensionMask = HardwareExtensionMask(r);
  std::memcpy(p.SoftwareExtensionTail.data(), r.SoftwareExtensions.data() + 4, 6);
  std::memcpy(p.HardwareExtensionTail.data(), r.HardwareExtensions.data() + 4, 6);
  p.RawArea1 = r.RawArea1;
  p.RawArea2 = r.RawArea2;
  p.RawArea3 = r.RawArea3;
  p.RawArea4 = r.RawArea4;
  p.DACalibration = r.DACalibration;
  p.ADPotentiometers = r.ADPotentiometers;
  for (size_t i = 0; i < 16; ++i) p.ExtraNumbers[i] = static_cast<uint32_t>(r.ExtraNumbers[i]);
  p.TableParameter = static_cast<uint32_t>(r.TableParameter);
  for (size_t i = 0; i < 1024; ++i) p.ValueTable[i] = static_cast<uint32_t>(r.ValueTable[i]);
  return p;
}

bool In24(int32_t v) { return v >= 0 && v <= 0xFFFFFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so that any read past the input is caught.
  std::vector<uint8_t> bytes(data, data + size);
  const std::vector<uint8_t> before = bytes;

  TBoardInfo info;
  Check(DecodeBoardInfo(bytes.data(), bytes.size(), info));
  Check(bytes == before);

  for (const TRevisionGroup& g : info.RevisionGroups)
    Check(g.Day.size() <= 2 && g.Month.size() <= 2 && g.Year.size() <= 4);
  for (const TDescriptorGroup* d : {&info.DescriptorA, &info.DescriptorB}) {
    Check(d->TextA.size() <= 6 && d->TextB.size() <= 4);
    for (int32_t n : d->Numbers) Check(In24(n));
  }
  Check(info.ModelName.size() <= 32 && info.Manufacturer.size() <= 32 && info.Distributor.size() <= 32 &&
        info.CardName.size() <= 32 && info.SerialText.size() <= 20 && info.CustomerName.size() <= 32);
  Check(info.ModelName.empty() || info.ModelName.back() != ' ');
  Check(info.StampText.size() <= 10 && info.StampDay.size() <= 2 && info.StampMonth.size() <= 2);
  Check(!info.StampYear.empty() && info.StampYear.size() <= 4);
  Check(info.StampYear[0] == '1' || info.StampYear[0] == '2');
  Check(In24(info.MiscNumber) && In24(info.TableParameter));
  for (int32_t n : info.ExtraNumbers) Check(In24(n));
  for (int32_t n : info.ValueTable) Check(In24(n));

  // Written back and read again, the record is what it was.
  TBoardInfo again;
  Check(DecodeBoardInfo(sim::BuildBoardInfoBlock(ProfileOf(info)), again));
  Check(again == info);

  // The flash words of the same bytes, with noise in the upper bits, pack
  // back to the block.
  if (size >= BoardInfoSize) {
    std::vector<int32_t> words(BoardInfoSize);
    for (size_t i = 0; i < BoardInfoSize; ++i)
      words[i] = static_cast<int32_t>(0xFFFF0000u | (uint32_t{bytes[(i * 31) % size]} << 8) | bytes[i]);
    TBoardInfoBlock block;
    Check(PackFlashBytes(words, block));
    Check(std::memcmp(block.data(), bytes.data(), BoardInfoSize) == 0);
  }
  return 0;
}
