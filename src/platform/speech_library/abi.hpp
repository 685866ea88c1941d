/*
 * Describes the plain C structs and function pointer types needed to call a speech library whose
 * functions are looked up at run time. The model structs are embedded by value in
 * OfflineModelConfig, which is itself embedded in OfflineRecognizerConfig, so adding, removing or
 * reordering a member in a small struct can move everything behind it. VadModelConfig is a
 * separate tree built the same way. The assertions near the end pin sizes and offsets, turning
 * many such shifts into compile errors.
 */
#pragma once
// Our own declarations of the offline speech library's C interface, laid out member for
// member like release 1.13.4 (no header ships with the library). The configs are passed by
// pointer, so a layout that drifts from the loaded release silently corrupts them: the sizes
// are checked here and the loader refuses any other release.

#include <cstddef>
#include <cstdint>

namespace murmo::platform::speech_library::abi {

// The loader compares this with the library's own version text, character for character. Change it
// only together with the layouts below, since a match is what lets the configs be passed at all.
inline constexpr const char* kPinnedVersion = "1.13.4";

struct FeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

struct OfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// Takes the same 8 bytes as a bare pointer, so sharing one type among many models does not affect
// the layout.
struct OfflineSingleModelConfig {  // paraformer, nemo_ctc, tdnn, dolphin, zipformer_ctc, …
    const char* model;
};

// Four pointers take 32 bytes and three integers 12; the total of 44 is padded to 48 so that the
// next pointer is aligned.
struct OfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};

// Two pointers and one integer make 20 bytes, padded to 24.
struct OfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    std::int32_t use_itn;
};

struct OfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct OfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct OfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    std::int32_t use_pnc;
};

// The order mixes pointers and integers and must stay as it is. The four numbers after user_prompt
// fill 16 bytes exactly, while itn stands alone and is followed by 4 bytes of padding before
// hotwords, giving 88 bytes in all.
struct OfflineFunAsrNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* language;
    std::int32_t itn;
    const char* hotwords;
};

// Five 4-byte numbers follow the four pointers and end at byte 52, so hotwords starts at 56 and
// the struct takes 64 bytes.
struct OfflineQwen3AsrModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    std::int32_t max_total_len;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* hotwords;
};

struct OfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    std::int32_t use_punct;
    std::int32_t use_itn;
};

// Every model family has its slot here, whether it is used or not. None of these structs has
// default member values, so a config should be created with {}: that makes unused pointers null
// and numbers zero, where a plain local declaration would leave them indeterminate.
struct OfflineModelConfig {
    OfflineTransducerModelConfig transducer;
    OfflineSingleModelConfig paraformer;
    OfflineSingleModelConfig nemo_ctc;
    OfflineWhisperModelConfig whisper;
    OfflineSingleModelConfig tdnn;
    const char* tokens;
    // These two integers share one 8-byte unit, from 104 to 112, so provider follows without
    // padding.
    std::int32_t num_threads;
    std::int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    // A bare pointer among the embedded structs; it takes the same space as an
    // OfflineSingleModelConfig but is assigned directly.
    const char* telespeech_ctc;
    OfflineSenseVoiceModelConfig sense_voice;
    OfflineMoonshineModelConfig moonshine;
    OfflineFireRedAsrModelConfig fire_red_asr;
    OfflineSingleModelConfig dolphin;
    OfflineSingleModelConfig zipformer_ctc;
    OfflineCanaryModelConfig canary;
    OfflineSingleModelConfig wenet_ctc;
    OfflineSingleModelConfig omnilingual;
    OfflineSingleModelConfig medasr;
    OfflineFunAsrNanoModelConfig funasr_nano;
    OfflineSingleModelConfig fire_red_asr_ctc;
    OfflineQwen3AsrModelConfig qwen3_asr;
    OfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct OfflineLmConfig {
    const char* model;
    float scale;
};

struct HomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// The root of the recognizer settings, handed to CreateOfflineRecognizerFn by pointer.
// max_active_paths, hotwords_score and blank_penalty are each followed by 4 bytes of padding
// because a pointer comes next; moving two of them together would close a gap and shift the rest.
struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    OfflineLmConfig lm_config;
    const char* decoding_method;
    std::int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    HomophoneReplacerConfig hr;
};

struct SileroVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    std::int32_t window_size;
    float max_speech_duration;
};

struct TenVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    std::int32_t window_size;
    float max_speech_duration;
};

// Both detector configs are embedded, one at each end. debug sits at byte 48 and is padded to 56,
// where ten_vad begins.
struct VadModelConfig {
    SileroVadModelConfig silero_vad;
    std::int32_t sample_rate;
    std::int32_t num_threads;
    const char* provider;
    std::int32_t debug;
    TenVadModelConfig ten_vad;
};

// The integer start is padded to 8 bytes before the pointer, and n is padded again at the end,
// hence 24 bytes instead of 16. n is the length that goes with samples, as a raw pointer carries
// none.
struct SpeechSegment {
    std::int32_t start;
    float* samples;
    std::int32_t n;
};

// Allocated by the library; only its first member is ever read.
struct OfflineRecognizerResult {
    const char* text;
};

// Opaque handles.
struct OfflineRecognizer;
// Handles are declared but never defined, so code can pass their pointers around but cannot create
// one by value or look inside.
struct OfflineStream;
struct VoiceActivityDetector;

// With 4-byte pointers every offset below would differ, so this check comes first and explains the
// failure.
static_assert(sizeof(void*) == 8, "the layouts below are those of 64-bit Linux");
static_assert(sizeof(FeatureConfig) == 8);
static_assert(sizeof(OfflineWhisperModelConfig) == 48);
static_assert(sizeof(OfflineSenseVoiceModelConfig) == 24);
// The last member starts at 472 and takes 32 bytes (three pointers and two integers), which gives
// 504.
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(offsetof(OfflineModelConfig, whisper) == 40);
static_assert(offsetof(OfflineModelConfig, tokens) == 96);
static_assert(offsetof(OfflineModelConfig, provider) == 112);
static_assert(offsetof(OfflineModelConfig, sense_voice) == 152);
// Checks a point midway, so that two opposite mistakes on either side of it cannot cancel out in
// the total size.
static_assert(offsetof(OfflineModelConfig, funasr_nano) == 312);
static_assert(offsetof(OfflineModelConfig, cohere_transcribe) == 472);
static_assert(sizeof(OfflineRecognizerConfig) == 608);
// FeatureConfig's 8 bytes plus the 504 of OfflineModelConfig put lm_config at 512.
static_assert(offsetof(OfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(OfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(OfflineRecognizerConfig, hr) == 584);
static_assert(sizeof(SileroVadModelConfig) == 32);
static_assert(sizeof(VadModelConfig) == 88);
static_assert(offsetof(VadModelConfig, provider) == 40);
// Together with the total of 88 this also fixes the size of TenVadModelConfig: 88 - 56 = 32.
static_assert(offsetof(VadModelConfig, ten_vad) == 56);
static_assert(sizeof(SpeechSegment) == 24);

extern "C" {
using GetVersionStrFn = const char* (*)();
using GetGitSha1Fn = const char* (*)();
using CreateVoiceActivityDetectorFn = VoiceActivityDetector* (*)(const VadModelConfig*, float buffer_size_in_seconds);
using VoiceActivityDetectorAcceptWaveformFn = void (*)(const VoiceActivityDetector*, const float*, std::int32_t n);
using VoiceActivityDetectorHandleFn = void (*)(const VoiceActivityDetector*);
using VoiceActivityDetectorQueryFn = std::int32_t (*)(const VoiceActivityDetector*);
using VoiceActivityDetectorFrontFn = const SpeechSegment* (*)(const VoiceActivityDetector*);
using DestroySpeechSegmentFn = void (*)(const SpeechSegment*);
using CreateOfflineRecognizerFn = const OfflineRecognizer* (*)(const OfflineRecognizerConfig*);
using DestroyOfflineRecognizerFn = void (*)(const OfflineRecognizer*);
using CreateOfflineStreamFn = const OfflineStream* (*)(const OfflineRecognizer*);
using DestroyOfflineStreamFn = void (*)(const OfflineStream*);
using AcceptWaveformOfflineFn = void (*)(const OfflineStream*, std::int32_t sample_rate, const float*, std::int32_t n);
using DecodeOfflineStreamFn = void (*)(const OfflineRecognizer*, const OfflineStream*);
using GetOfflineStreamResultFn = const OfflineRecognizerResult* (*)(const OfflineStream*);
using DestroyOfflineRecognizerResultFn = void (*)(const OfflineRecognizerResult*);
}

}  // namespace murmo::platform::speech_library::abi
