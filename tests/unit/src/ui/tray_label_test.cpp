#include "src/ui/tray.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct LabelRow {
    const char* key;
    const char* language;
    const char* label;
};

// The whole table, one row per cell, plus the cases that must give "?".
const LabelRow ROWS[] = {
    {"history", "en", "Input History"},
    {"history", "ja", "入力履歴"},
    {"history", "ko", "입력 기록"},
    {"history", "fr", "Historique"},
    {"history", "de", "Eingabeverlauf"},
    {"history", "ru", "История ввода"},
    {"history", "zh-CN", "输入历史"},
    {"history", "zh-TW", "输入历史"},
    {"asr_lang_menu", "en", "Recognition Language"},
    {"asr_lang_menu", "ja", "認識言語"},
    {"asr_lang_menu", "ko", "인식 언어"},
    {"asr_lang_menu", "fr", "Langue de reconnaissance"},
    {"asr_lang_menu", "de", "Erkennungssprache"},
    {"asr_lang_menu", "ru", "Язык распознавания"},
    {"asr_lang_menu", "zh-CN", "输入语言"},
    {"asr_lang_menu", "zh-TW", "輸入語言"},
    {"ui_lang_menu", "en", "UI Language"},
    {"ui_lang_menu", "ja", "表示言語"},
    {"ui_lang_menu", "ko", "인터페이스 언어"},
    {"ui_lang_menu", "fr", "Langue"},
    {"ui_lang_menu", "de", "Sprache"},
    {"ui_lang_menu", "ru", "Язык интерфейса"},
    {"ui_lang_menu", "zh-CN", "界面语言"},
    {"ui_lang_menu", "zh-TW", "介面語言"},
    {"settings", "en", "Settings"},
    {"settings", "ja", "設定"},
    {"settings", "ko", "설정"},
    {"settings", "fr", "Paramètres"},
    {"settings", "de", "Einstellungen"},
    {"settings", "ru", "Настройки"},
    {"settings", "zh-CN", "设置"},
    {"settings", "zh-TW", "设置"},
    {"about", "en", "About"},
    {"about", "ja", "バージョン情報"},
    {"about", "ko", "정보"},
    {"about", "fr", "À propos"},
    {"about", "de", "Über"},
    {"about", "ru", "О программе"},
    {"about", "zh-CN", "关于"},
    {"about", "zh-TW", "关于"},
    {"quit", "en", "Quit"},
    {"quit", "ja", "終了"},
    {"quit", "ko", "종료"},
    {"quit", "fr", "Quitter"},
    {"quit", "de", "Beenden"},
    {"quit", "ru", "Выход"},
    {"quit", "zh-CN", "退出"},
    {"quit", "zh-TW", "退出"},
    // Interface languages are matched exactly.
    {"history", "es", "?"},
    {"history", "EN", "?"},
    {"settings", "zh-cn", "?"},
    {"quit", "", "?"},
    {"about", "en ", "?"},
    {"ui_lang_menu", "zh", "?"},
    // Recognition languages: Chinese for the two Chinese interfaces, English for the rest.
    {"lang:auto", "zh-CN", "大模型（中英文混合）"},
    {"lang:zh-cn", "zh-CN", "中文普通话"},
    {"lang:en-us", "zh-TW", "英语"},
    {"lang:zh-hk", "zh-TW", "粤语简体"},
    {"lang:zh-cn-yue", "zh-CN", "粤语繁体"},
    {"lang:auto", "en", "Auto (CN & EN)"},
    {"lang:zh-cn", "fr", "Chinese (Mandarin)"},
    {"lang:en-us", "ja", "English"},
    {"lang:zh-hk", "es", "Cantonese (Simp.)"},
    {"lang:zh-cn-yue", "", "Cantonese (Trad.)"},
    {"lang:auto", "zh-cn", "Auto (CN & EN)"},
    // Interface-language items read the same in every language.
    {"ui-lang:zh-CN", "en", "简体中文"},
    {"ui-lang:zh-TW", "fr", "繁体中文"},
    {"ui-lang:en", "zh-CN", "English"},
    {"ui-lang:en", "", "English"},
    // Keys the table lacks.
    {"History", "en", "?"},
    {"lang:", "en", "?"},
    {"lang:fr", "zh-CN", "?"},
    {"ui-lang:fr", "fr", "?"},
    {"ui-lang:zh-cn", "en", "?"},
    {"", "en", "?"},
    {"tray", "zh-CN", "?"},
};

TEST(TrayLabel, EveryRowOfTheTable) {
    for (const auto& row : ROWS) {
        EXPECT_EQ(tray_label(row.key, row.language), row.label)
            << "key \"" << row.key << "\" in \"" << row.language << '"';
    }
}

} // namespace
} // namespace quorvel
