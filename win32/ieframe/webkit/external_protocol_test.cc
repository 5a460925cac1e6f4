/*
 * Tests for the wire format. One test encodes one message of most types and feeds the stream to a
 * FrameReader a byte at a time; every field must come back equal. The other test builds hand-made
 * malformed frames. It checks that each is refused, and that a valid frame appended afterwards is
 * still refused.
 */
#include "win32/ieframe/webkit/external_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace win32::ieframe::wire {
namespace {

// Builds a JsValue of `kind` with all other fields at their defaults.
JsValue Value(JsValue::Kind kind) {
  JsValue value;
  value.kind = kind;
  return value;
}

// Every message survives the trip whole, even when it arrives a byte at a time.
TEST(ExternalProtocol, MessagesRoundTripByteByByte) {
  JsValue text = Value(JsValue::kString), yes = Value(JsValue::kBool);
  JsValue big = Value(JsValue::kInt), real = Value(JsValue::kDouble);
  // Seven bytes, including a zero byte inside, so strings must travel by length and not stop at a
  // terminator.
  text.text = std::string("caf\xc3\xa9\0x", 7);
  yes.boolean = true;
  // The int32 minimum checks that the sign survives the 64-bit unsigned trip.
  big.integer = std::numeric_limits<int32_t>::min();
  real.number = -0.5;
  std::vector<Message> sent(7);
  sent[0].type = Type::kLookup, sent[0].serial = 1, sent[0].name = "Echo";
  // A serial of all ones checks that all 64 bits are carried.
  sent[1].type = Type::kCall, sent[1].serial = ~0ull, sent[1].name = "Echo";
  sent[1].args = {text, yes, big, real, Value(JsValue::kNull), Value(JsValue::kUndefined)};
  sent[2].type = Type::kFrameNavigated, sent[2].number = 3, sent[2].text = "https://a/";
  sent[3].type = Type::kFrameComplete, sent[3].number = 1, sent[3].text = "";
  // A negative line number exercises the int32-through-uint32 cast in both directions.
  sent[4].type = Type::kScriptError, sent[4].number = -1, sent[4].name = "E", sent[4].text = "u";
  sent[5].type = Type::kLookupReply, sent[5].serial = 9, sent[5].exists = true;
  sent[6].type = Type::kCallReply, sent[6].serial = 10, sent[6].value = text;
  std::string stream;
  for (const Message& message : sent) stream += Encode(message);

  FrameReader reader;
  std::vector<Message> got;
  // One byte at a time makes Next see every possible split, including ones inside the length
  // prefix, and return kNeedMore there.
  for (char byte : stream) {
    reader.Append(&byte, 1);
    Message message;
    while (reader.Next(&message) == FrameReader::kMessage) got.push_back(message);
  }
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].type, sent[i].type) << i;
    EXPECT_EQ(got[i].serial, sent[i].serial) << i;
    EXPECT_EQ(got[i].number, sent[i].number) << i;
    EXPECT_EQ(got[i].exists, sent[i].exists) << i;
    EXPECT_EQ(got[i].name, sent[i].name) << i;
    EXPECT_EQ(got[i].text, sent[i].text) << i;
    ASSERT_EQ(got[i].args.size(), sent[i].args.size()) << i;
    for (size_t a = 0; a < sent[i].args.size(); ++a) {
      EXPECT_EQ(got[i].args[a].kind, sent[i].args[a].kind);
      EXPECT_EQ(got[i].args[a].text, sent[i].args[a].text);
      EXPECT_EQ(got[i].args[a].boolean, sent[i].args[a].boolean);
      EXPECT_EQ(got[i].args[a].integer, sent[i].args[a].integer);
      // The doubles are compared by bits, so -0.5 must come back exactly.
      EXPECT_EQ(std::memcmp(&got[i].args[a].number, &sent[i].args[a].number, sizeof(double)), 0);
    }
    EXPECT_EQ(got[i].value.text, sent[i].value.text) << i;
  }
}

TEST(ExternalProtocol, RefusesMalformedFrames) {
  // The prefix copies the host's bytes of the size, which match the wire's little-endian form on a
  // little-endian machine.
  auto frame = [](std::string payload) {
    uint32_t size = static_cast<uint32_t>(payload.size());
    return std::string(reinterpret_cast<const char*>(&size), 4) + payload;
  };
  // Type 1 (kLookup) and a zero 8-byte serial: everything a lookup carries before its name.
  const std::string lookup = std::string("\x01", 1) + std::string(8, '\0');
  struct Case {
    const char* why;
    std::string bytes;
  };
  // The name case declares 0x401 = 1025 bytes, one past kMaxName. The argument count 0x1001 = 4097
  // is one past kMaxArgs. The short-arguments case counts two but holds one kNull (kind 1). The
  // boolean case sends 2 in a kLookupReply. The value-kind case sends kind 6 in a kCallReply.
  const Case cases[] = {
      {"empty frame", frame("")},
      {"frame over the limit", std::string("\xff\xff\xff\x7f", 4)},
      {"unknown type", frame(std::string("\x08", 1))},
      {"type zero", frame(std::string("\x00", 1))},
      {"name cut short", frame(lookup + std::string("\x05\0\0\0ab", 6))},
      {"name over its limit",
       frame(lookup + std::string("\x01\x04\0\0", 4) + std::string(1025, 'a'))},
      {"bytes after the fields", frame(lookup + std::string("\0\0\0\0!", 5))},
      {"boolean other than 0 or 1",
       frame(std::string("\x06", 1) + std::string(8, '\0') + std::string("\x02", 1))},
      {"unknown value kind",
       frame(std::string("\x07", 1) + std::string(8, '\0') + std::string("\x06", 1))},
      {"too many arguments", frame(std::string("\x02", 1) + std::string(8, '\0') +
                                   std::string("\0\0\0\0\x01\x10\0\0", 8))},
      {"fewer arguments than counted", frame(std::string("\x02", 1) + std::string(8, '\0') +
                                             std::string("\0\0\0\0\x02\0\0\0\x01", 9))},
  };
  for (const Case& c : cases) {
    FrameReader reader;
    reader.Append(c.bytes.data(), c.bytes.size());
    Message message;
    EXPECT_EQ(reader.Next(&message), FrameReader::kBad) << c.why;
    // Once out of step, the stream stays refused.
    std::string good = Encode(Message());
    reader.Append(good.data(), good.size());
    EXPECT_EQ(reader.Next(&message), FrameReader::kBad) << c.why;
  }
}

}  // namespace
}  // namespace win32::ieframe::wire
