// common/bytes.h - the little-endian field codec of every binary record
// (the pipe request record, at.dat, remote pipe frames).
//
// Records are encoded and decoded field by field at fixed offsets, never
// by copying a struct whose padding the compiler chooses.  The Get
// routines with a length read a field cut off by the end of the record
// as 0, so a short record can never be read past its end.
//
// Threads: stateless; any thread.  Nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

inline void PutLe16(uint8_t *out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value & 0xFF);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t *out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

inline uint16_t GetLe16(const uint8_t *in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline uint32_t GetLe32(const uint8_t *in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// The field at offset of a record of length bytes; 0 when the field does
// not lie wholly inside the record.
inline uint16_t GetLe16At(const uint8_t *record, size_t length, size_t offset) {
  return offset + 2 <= length ? GetLe16(record + offset) : 0;
}

inline uint32_t GetLe32At(const uint8_t *record, size_t length, size_t offset) {
  return offset + 4 <= length ? GetLe32(record + offset) : 0;
}
