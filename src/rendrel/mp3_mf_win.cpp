// The MP3 encoder on Windows: Media Foundation's sink writer, which picks the system's MP3 encoder
// from the ".mp3" name and converts sample format, rate and channels between the two media types.
#include "rendrel/mp3.h"

#include "util/fs.h"

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace wrenly::rendrel {

namespace {

// Media Foundation is started by the first encode and stays started until the process ends.
std::mutex& rendrel_mf_lock() {
  // The mutex is allocated once and never freed, so it is never destroyed and stays usable during
  // static destruction at exit.
  static auto* m = new std::mutex;
  return *m;
}
// Set only under the lock and only after MFStartup succeeds. A failed startup leaves it false, so
// the next encode tries again. Nothing in this file sets it back.
bool RENDREL_MF_STARTED = false;

// Holds one COM reference and releases it on destruction. out() hands a creating call the address
// of the raw pointer. Copying is deleted, so each reference is released exactly once.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Turns a failed HRESULT into a runtime_error naming the step and the code as eight hex digits.
// snprintf cuts the text to fit the 96-byte buffer.
void check(HRESULT hr, const char* step) {
  if (FAILED(hr)) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", step, static_cast<unsigned long>(hr));
    throw std::runtime_error(text);
  }
}

// The lock means that two encodes starting at once still call MFStartup only once.
void start_media_foundation() {
  std::lock_guard<std::mutex> l(rendrel_mf_lock());
  if (RENDREL_MF_STARTED) return;
  check(MFStartup(MF_VERSION, MFSTARTUP_FULL), "MFStartup");
  RENDREL_MF_STARTED = true;
}

// Must run before set_input_type: AddStream creates the stream and writes its index into *stream,
// and the input type and every sample are then addressed to that index.
void set_output_type(IMFSinkWriter* writer, const Mp3Shape& shape, DWORD* stream) {
  Com<IMFMediaType> out;
  check(MFCreateMediaType(out.out()), "MFCreateMediaType(out)");
  check(out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "out major");
  check(out->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_MP3), "out subtype");
  check(out->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(shape.channels)), "out channels");
  check(out->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(shape.sample_rate)), "out rate");
  check(out->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(shape.avg_bytes_per_second)), "out bitrate");
  check(writer->AddStream(out.get(), stream), "AddStream");
}

// Describes the master as it is stored, with the float subtype for IEEE float and PCM for anything
// else. Average bytes per second is rate times block align, e.g. 48000 × 6 = 288000 for 24-bit
// stereo.
void set_input_type(IMFSinkWriter* writer, const WavHeader& h, DWORD stream) {
  Com<IMFMediaType> in;
  check(MFCreateMediaType(in.out()), "MFCreateMediaType(in)");
  check(in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "in major");
  check(in->SetGUID(MF_MT_SUBTYPE, h.format_tag == WAVE_FORMAT_IEEE_FLOAT ? MFAudioFormat_Float : MFAudioFormat_PCM),
        "in subtype");
  check(in->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(h.channels)), "in channels");
  check(in->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(h.sample_rate)), "in rate");
  check(in->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, static_cast<UINT32>(h.bits_per_sample)), "in bits");
  check(in->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(h.block_align)), "in align");
  check(in->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(h.sample_rate * h.block_align)),
        "in bytes/sec");
  check(in->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1), "in independent");
  check(writer->SetInputMediaType(stream, in.get(), nullptr), "SetInputMediaType");
}

// Copies the piece's bytes into a new buffer of exactly their size. Time and duration are in
// 100-nanosecond units, multiplied before dividing: at 48000 Hz, the second one-second piece
// starts at 10000000 and lasts 10000000.
void write_piece(IMFSinkWriter* writer, DWORD stream, const Mp3Piece& piece, int64_t rate) {
  Com<IMFMediaBuffer> buffer;
  check(MFCreateMemoryBuffer(static_cast<DWORD>(piece.bytes.size()), buffer.out()), "MFCreateMemoryBuffer");
  BYTE* data = nullptr;
  check(buffer->Lock(&data, nullptr, nullptr), "buffer Lock");
  std::memcpy(data, piece.bytes.data(), piece.bytes.size());
  check(buffer->Unlock(), "buffer Unlock");
  check(buffer->SetCurrentLength(static_cast<DWORD>(piece.bytes.size())), "SetCurrentLength");
  Com<IMFSample> sample;
  check(MFCreateSample(sample.out()), "MFCreateSample");
  check(sample->AddBuffer(buffer.get()), "AddBuffer");
  check(sample->SetSampleTime(piece.first_frame * 10000000LL / rate), "SetSampleTime");
  check(sample->SetSampleDuration(piece.frames * 10000000LL / rate), "SetSampleDuration");
  check(writer->WriteSample(stream, sample.get()), "WriteSample");
}

class MediaFoundationBackend : public Mp3Backend {
 public:
  // Steps must run in this order: COM, Media Foundation, writer, output stream, input type,
  // BeginWriting, samples, Finalize. A failing step throws, and the Com holders release what was
  // created.
  void encode(const WavHeader& source, const Mp3Shape& shape, const std::string& dst,
              const std::function<bool(Mp3Piece&)>& next_piece) override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // whatever it answers, the thread can use COM
    start_media_foundation();
    Com<IMFSinkWriter> writer;
    std::wstring url = util::to_path(dst).wstring();
    check(MFCreateSinkWriterFromURL(url.c_str(), nullptr, nullptr, writer.out()), "MFCreateSinkWriterFromURL");
    DWORD stream = 0;
    set_output_type(writer.get(), shape, &stream);
    set_input_type(writer.get(), source, stream);
    check(writer->BeginWriting(), "BeginWriting");
    Mp3Piece piece;
    while (next_piece(piece)) write_piece(writer.get(), stream, piece, source.sample_rate);
    // Finalize flushes the encoder and completes the file. An early throw skips it, so nothing is
    // finalized.
    check(writer->Finalize(), "Finalize");
  }
};

}  // namespace

// One backend per process, built on the first call.
Mp3Backend& system_mp3_backend() {
  static MediaFoundationBackend backend;
  return backend;
}

}  // namespace wrenly::rendrel
