// Text keys Access wrote, taken from the index pages of Access-made files
// (the shared sample files of the public Java library for Access files):
// each is the whole entry key of a one-column ascending text index.
#include "jet/index/index.h"

namespace tellavo::jet {

const std::vector<AccessTextKey>& accessWrittenTextKeys() {
    static const std::vector<AccessTextKey> keys = [] {
        struct Raw {
            const char16_t* text;
            const char* hex;
        };
        const Raw raw[] = {
            // Plain letters, a blank between words, upper and lower case.
            {u"admin", "7f 4a 4f 60 59 62 01 00"},
            {u"CORE USER", "7f 4d 64 69 51 07 6f 6b 51 69 01 00"},
            {u"Admin User", "7f 4a 4f 60 59 62 07 6f 6b 51 69 01 00"},
            {u"lots of stuff", "7f 5e 64 6d 6b 07 64 53 07 6b 6d 6f 53 53 01 00"},
            {u"Project1", "7f 66 69 64 5b 51 4d 6d 38 01 00"},
            // A hyphen: an unprintable record after three section marks.
            {u"-1", "7f 38 01 01 01 01 80 07 06 82 00"},
            // Accented letters: extra codes, placeholders between them.
            {u"\u00e4\u00e4kk\u00f6si\u00e4",
             "7f 4a 4a 5c 5c 64 6b 59 4a 01 13 13 02 02 13 02 02 13 00"},
            {u"\u00fcmlaut", "7f 6f 60 5e 4a 6f 6d 01 13 00"},
            // Cyrillic: two-byte inline codes.
            {u"\u041c\u0438\u0440", "7f 79 43 79 3b 79 48 01 00"},
            // Greek with an apostrophe: extra codes and an unprintable record
            // whose position counts the extra-code slots.
            {u"\u03f0\u03b1\u1f76 \u03c4\u1f79\u03c4' \u1f10\u03b3\u1f7c "
             u"\u039a\u1f7b\u03f0\u03bb\u03c9\u03c0\u03b1",
             "7f 79 15 79 0c 07 79 1e 79 1e 07 79 0e 07 79 15 79 15 79 16 79 23 79 1b 79 0c "
             "01 03 02 02 02 02 02 02 02 02 03 01 01 01 80 1b 06 80 00"},
            // Kanji and kana: a flagged character, its flags dropped, the
            // flag suffix kept.
            {u"\u6f22\u5b57\u4eee\u540d\u4ea4\u3058\u308a\u6587",
             "7f c0 b6 ac ac a0 0d a5 47 9f be 7f 13 7f 43 b6 f6 01 02 02 02 02 02 03 01 01 ff 02 "
             "80 ff 80 00"},
            // Control characters among letters: unprintable records only.
            {u"3L9\u001d52\u0002_AB(\u00a5\u0005!!V",
             "7f 3c 5e 48 40 3a 2b 03 4a 4c 14 34 a9 09 09 71 01 01 01 01 80 13 06 1a 80 1b 06 04 "
             "80 2f 06 07 00"},
        };
        std::vector<AccessTextKey> out;
        for (const Raw& r : raw)
            out.push_back({QString::fromUtf16(r.text), QByteArray::fromHex(QByteArray(r.hex))});
        return out;
    }();
    return keys;
}

}  // namespace tellavo::jet
