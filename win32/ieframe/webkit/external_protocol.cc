/*
 * Turns Message values into length-prefixed frames and back. Writer appends little-endian
 * integers, length-prefixed strings and kind-tagged JsValues. Encode writes a placeholder length,
 * the type byte and that type's fields, then patches the length. Reader reads the same fields and
 * fails on any shortage. Decode takes one payload, bounds every string and the argument count, and
 * refuses leftover bytes. FrameReader collects stream bytes, cuts them at each length prefix and
 * decodes the payloads. After its first bad frame it refuses everything that follows.
 */
#include "win32/ieframe/webkit/external_protocol.h"

#include <cstring>

namespace win32::ieframe::wire {
namespace {

// Little-endian, lowest byte first: U32(0x0A0B0C0D) appends 0D 0C 0B 0A.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Str(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  // The kind byte first, then that kind's field. Undefined and null are the kind byte alone.
  void Value(const JsValue& v) {
    U8(static_cast<uint8_t>(v.kind));
    switch (v.kind) {
      case JsValue::kBool:
        U8(v.boolean ? 1 : 0);
        break;
      case JsValue::kInt:
        U64(static_cast<uint64_t>(v.integer));
        break;
      // The double's bit pattern is copied whole, so values such as -0.0 keep their exact bits.
      case JsValue::kDouble: {
        uint64_t bits;
        std::memcpy(&bits, &v.number, sizeof bits);
        U64(bits);
        break;
      }
      case JsValue::kString:
        Str(v.text);
        break;
      case JsValue::kUndefined:
      case JsValue::kNull:
        break;
    }
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // `at_` never passes the input's size, so `in_.size() - at_` cannot wrap below zero.
  bool U8(uint8_t* v) {
    if (in_.size() - at_ < 1) return false;
    *v = static_cast<uint8_t>(in_[at_++]);
    return true;
  }
  bool U32(uint32_t* v) {
    if (in_.size() - at_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= uint32_t(static_cast<uint8_t>(in_[at_++])) << (8 * i);
    return true;
  }
  bool U64(uint64_t* v) {
    if (in_.size() - at_ < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= uint64_t(static_cast<uint8_t>(in_[at_++])) << (8 * i);
    return true;
  }
  bool Bool(bool* v) {
    uint8_t byte;
    if (!U8(&byte) || byte > 1) return false;
    *v = byte == 1;
    return true;
  }
  // The declared size is checked against the caller's limit and the bytes left before anything is
  // copied.
  bool Str(std::string* s, size_t limit) {
    uint32_t size;
    if (!U32(&size) || size > limit || size > in_.size() - at_) return false;
    s->assign(in_.substr(at_, size));
    at_ += size;
    return true;
  }
  bool Value(JsValue* v) {
    uint8_t kind;
    // Valid kinds run from kUndefined (0) to kString (5); a byte of 6 or more is refused.
    if (!U8(&kind) || kind > JsValue::kString) return false;
    v->kind = static_cast<JsValue::Kind>(kind);
    switch (v->kind) {
      case JsValue::kBool:
        return Bool(&v->boolean);
      case JsValue::kInt: {
        uint64_t bits;
        if (!U64(&bits)) return false;
        v->integer = static_cast<int64_t>(bits);
        return true;
      }
      case JsValue::kDouble: {
        uint64_t bits;
        if (!U64(&bits)) return false;
        std::memcpy(&v->number, &bits, sizeof bits);
        return true;
      }
      case JsValue::kString:
        // A string value is bounded only by the frame limit, unlike a property name.
        return Str(&v->text, kMaxFrame);
      case JsValue::kUndefined:
      case JsValue::kNull:
        return true;
    }
    return false;
  }
  bool AtEnd() const { return at_ == in_.size(); }

 private:
  std::string_view in_;
  size_t at_ = 0;
};

}  // namespace

std::string Encode(const Message& message) {
  Writer w;
  // The length counts only the payload. A kContextMenu frame is a type byte plus an 8-byte serial:
  // payload 9, prefix 09 00 00 00.
  w.U32(0);  // the length, filled in below
  w.U8(static_cast<uint8_t>(message.type));
  switch (message.type) {
    case Type::kLookup:
      w.U64(message.serial);
      w.Str(message.name);
      break;
    case Type::kCall:
      w.U64(message.serial);
      w.Str(message.name);
      w.U32(static_cast<uint32_t>(message.args.size()));
      for (const JsValue& arg : message.args) w.Value(arg);
      break;
    case Type::kFrameNavigated:
    case Type::kFrameComplete:
      w.U32(static_cast<uint32_t>(message.number));
      w.Str(message.text);
      break;
    case Type::kScriptError:
      w.U32(static_cast<uint32_t>(message.number));
      w.Str(message.name);
      w.Str(message.text);
      break;
    case Type::kLookupReply:
    case Type::kContextMenuReply:
      w.U64(message.serial);
      w.U8(message.exists ? 1 : 0);
      break;
    case Type::kContextMenu:
      w.U64(message.serial);
      break;
    case Type::kCallReply:
      w.U64(message.serial);
      w.Value(message.value);
      break;
  }
  std::string& out = w.out();
  const uint32_t size = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(size >> (8 * i));
  return std::move(out);
}

bool Decode(std::string_view payload, Message* message) {
  Reader r(payload);
  uint8_t type;
  // Only type bytes 1 through 9, kLookup to kContextMenuReply, are accepted.
  if (!r.U8(&type) || type < uint8_t(Type::kLookup) || type > uint8_t(Type::kContextMenuReply))
    return false;
  *message = Message();
  message->type = static_cast<Type>(type);
  uint32_t number = 0;
  bool ok = false;
  switch (message->type) {
    case Type::kLookup:
      ok = r.U64(&message->serial) && r.Str(&message->name, kMaxName);
      break;
    case Type::kCall: {
      uint32_t count = 0;
      // The count is capped before any argument is read. Each value needs at least its kind byte,
      // so a short payload fails at the first missing value.
      ok = r.U64(&message->serial) && r.Str(&message->name, kMaxName) && r.U32(&count) &&
           count <= kMaxArgs;
      for (uint32_t i = 0; ok && i < count; ++i) {
        message->args.emplace_back();
        ok = r.Value(&message->args.back());
      }
      break;
    }
    case Type::kFrameNavigated:
    case Type::kFrameComplete:
      ok = r.U32(&number) && r.Str(&message->text, kMaxFrame);
      break;
    case Type::kScriptError:
      ok = r.U32(&number) && r.Str(&message->name, kMaxFrame) && r.Str(&message->text, kMaxFrame);
      break;
    case Type::kLookupReply:
    case Type::kContextMenuReply:
      ok = r.U64(&message->serial) && r.Bool(&message->exists);
      break;
    case Type::kContextMenu:
      ok = r.U64(&message->serial);
      break;
    case Type::kCallReply:
      ok = r.U64(&message->serial) && r.Value(&message->value);
      break;
  }
  // The number travels as unsigned 32 bits and is reinterpreted: a line of -1 goes out as FF FF FF
  // FF and comes back as -1.
  message->number = static_cast<int32_t>(number);
  // Bytes left over after the type's fields make the whole payload malformed.
  return ok && r.AtEnd();
}

void FrameReader::Append(const void* data, size_t size) {
  // Once the stream is bad, new bytes are discarded.
  if (bad_) return;
  // Drop what was consumed before growing, so the buffer holds at most one frame and a bit.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(static_cast<const char*>(data), size);
}

FrameReader::Result FrameReader::Next(Message* message) {
  if (bad_) return kBad;
  const size_t available = buffer_.size() - start_;
  if (available < 4) return kNeedMore;
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i)
    size |= uint32_t(static_cast<uint8_t>(buffer_[start_ + i])) << (8 * i);
  // An empty or oversized frame means the stream can no longer be cut at the right places, so the
  // reader stays bad for good.
  if (size == 0 || size > kMaxFrame) {
    bad_ = true;
    return kBad;
  }
  // The whole payload must be present; until then the prefix stays unconsumed and is read again
  // next time.
  if (available - 4 < size) return kNeedMore;
  std::string_view payload(buffer_.data() + start_ + 4, size);
  // Advanced before decoding; a decode failure marks the reader bad anyway, so the position no
  // longer matters.
  start_ += 4 + size;
  if (!Decode(payload, message)) {
    bad_ = true;
    return kBad;
  }
  return kMessage;
}

}  // namespace win32::ieframe::wire
