// The simulated card's state as an operator or a test sets it: per channel
// the input signal code and audio presence, the hardware status word, the
// controller identifier, the FPGA version, the ASI capability and which
// device nodes are missing. Every value is a single atomic word, so the
// driver model reads it from any thread, the signal handler included.
//
// The state can come from a control file of key=value lines (the environment
// variable KORVANE_CARD_CONTROL names it), read again whenever it changes:
//
//   signal=6            every channel's signal code (-1, 0, 2, 3, 6, 7, ...)
//   signal3=3           channel 3's signal code (channels 1 to 8)
//   audio=1             every channel's audio present (0 or 1)
//   audio5=0            channel 5's audio
//   status=0x04FFFFFF   hardware status word
//   cardid=0x1d2c       controller identifier
//   fpga=7              FPGA version
//   asi=1               the card has an ASI output
//   missing=12,16       device nodes that do not exist
//   holdopen=1          every device open waits until the key is 0 again
//                       (a test holds the program at its first touch of the
//                       card and looks at it there)
//   pattern=flat:120    every channel's picture: "moving" (the moving test
//   pattern4=moving     pattern, the default), "flat:<Y>" (one luma level over
//   pattern2=flat:0,90,240  neutral chroma) or "flat:<Y>,<U>,<V>" (one
//                       colour); levels 0..255; pattern4 names channel 4
//
// Keys the file does not name take their defaults. Numbers are decimal or,
// with 0x, hexadecimal. '#' starts a comment. A value out of its key's range
// (signal codes -1 to 255, audio, asi and holdopen 0 or 1, words in 32 bits, nodes 0
// to 16, levels 0 to 255) is refused with a line naming key and value, and
// the key keeps the value it had. Only a regular file of at most a few
// kilobytes is read; anything else is refused and the state kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

// A flat picture's colour in one word: Y in bits 0-7, U in 8-15, V in 16-23.
#define SIM_FLAT_COLOUR(y, u, v) static_cast<int32_t>((y) | ((u) << 8) | ((v) << 16))

// One complete set of values, as read from a control file.
typedef struct tagSimCardValues {
    int32_t anSignalCode[8];
    bool abAudioPresent[8];
    uint32_t nStatusWord;
    uint32_t nCardID;
    uint32_t nFPGAVersion;
    bool bASIOutput;
    uint32_t nMissingNodeMask;
    bool bHoldOpen;
    int32_t anFlatColour[8]; // SIM_FLAT_COLOUR(Y, U, V) of a flat picture; -1: the moving pattern
} SIM_CARD_VALUES;

class CSimCardState {
public:
    CSimCardState();

    void SetDefaults();

    // Applies the text of a control file over the defaults. False when a line
    // cannot be read (the defaults stay for its key) or a value is refused
    // (its key keeps the value it had), with one line each in *pstrError.
    bool ApplyControlText(const std::string &strText, std::string *pstrError);

    // The control file to follow; an empty path stops following.
    void SetControlFile(const std::string &strPath);
    // Reads the control file again when it changed since the last look and at
    // least nIntervalUs passed. Not for signal handlers.
    void PollControlFile(uint64_t nNowUs, uint64_t nIntervalUs);

    std::atomic<int32_t> m_anSignalCode[8];
    std::atomic<bool> m_abAudioPresent[8];
    std::atomic<uint32_t> m_nStatusWord;
    std::atomic<uint32_t> m_nCardID;
    std::atomic<uint32_t> m_nFPGAVersion;
    std::atomic<bool> m_bASIOutput;
    std::atomic<uint32_t> m_nMissingNodeMask; // bit n: /dev/video<n> does not exist
    std::atomic<bool> m_bHoldOpen;            // opens wait while it is set
    std::atomic<int32_t> m_anFlatColour[8];   // a flat picture's colour; -1: the moving pattern

private:
    enum SIM_LINE { SIM_LINE_READ, SIM_LINE_REFUSED, SIM_LINE_UNKNOWN };

    static void GetDefaults(SIM_CARD_VALUES *pValues);
    void Load(SIM_CARD_VALUES *pValues) const;
    // One key=value line over *pValues; a refused value leaves the key as live.
    static SIM_LINE ApplyLine(const std::string &strKey, const std::string &strValue, const SIM_CARD_VALUES &live,
                              SIM_CARD_VALUES *pValues, std::string *pstrWhy);
    void Store(const SIM_CARD_VALUES &values);
    void ReadControlFile();

    std::mutex m_FileMutex;
    std::string m_strControlFile;
    std::atomic<uint64_t> m_nLastPollUs;
    int64_t m_nFileMTimeNs;
    int64_t m_nFileSize;
    bool m_bFileSeen;
};
