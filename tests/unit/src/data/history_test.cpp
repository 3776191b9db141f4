#include "src/data/history.h"
#include "src/data/history_schema.h"

#include "tests/support/common/temp_home_test.h"

#include <sqlite3.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A raw connection for building old files and inspecting what the store wrote.
class RawDb {
public:
    explicit RawDb(const fs::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
    }
    ~RawDb() { sqlite3_close(m_db); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "") << " in " << sql;
        sqlite3_free(err);
    }
    int64_t integer(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
        const int64_t v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }
    std::vector<std::string> columns() {
        std::vector<std::string> names;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT name FROM pragma_table_info('transcriptions')", -1, &s,
                           nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        }
        sqlite3_finalize(s);
        return names;
    }

private:
    sqlite3* m_db = nullptr;
};

const std::vector<std::string> ALL_COLUMNS = {"id",        "text",        "model",
                                              "timestamp", "duration_ms", "audio_path"};

int64_t fixed_clock() {
    return 1'700'000'000;
}

class HistoryTest : public test::TempDirTest {
protected:
    fs::path data() const { return dir() / "data"; }
    fs::path db_file() const { return data() / "history.db"; }
    fs::path audio() const { return data() / "audio"; }
    std::shared_ptr<HistoryManager> open_store() {
        auto store = HistoryManager::open(data(), [this] { return m_now; });
        EXPECT_TRUE(store) << (store ? "" : store.error().text());
        return store ? *store : nullptr;
    }
    int64_t m_now = 1'700'000'000;
};

TEST(HistorySchema, MigrationTextsAreExact) {
    EXPECT_EQ(HISTORY_MIGRATIONS[0].size(), 241u);
    EXPECT_TRUE(HISTORY_MIGRATIONS[0].starts_with("CREATE TABLE IF NOT EXISTS transcriptions (\n"
                                                  "            id INTEGER PRIMARY KEY"));
    EXPECT_TRUE(HISTORY_MIGRATIONS[0].ends_with("duration_ms INTEGER\n        );"));
    EXPECT_EQ(HISTORY_MIGRATIONS[1], "ALTER TABLE transcriptions ADD COLUMN audio_path TEXT;");
}

TEST_F(HistoryTest, FirstOpenCreatesFolderAudioAndSchema) {
    ASSERT_TRUE(open_store());
    EXPECT_TRUE(fs::is_directory(audio()));
    RawDb raw(db_file());
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(raw.columns(), ALL_COLUMNS);
    EXPECT_EQ(serialize_history_entries(open_store()->list().value()), "[]");
}

TEST_F(HistoryTest, OldSchemasAreMigrated) {
    struct Case {
        const char* name;
        int version;
        bool with_table;
    };
    for (const Case c : {Case{"version 0 with the old table", 0, true}, Case{"version 1", 1, true},
                         Case{"version 0, empty file", 0, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        {
            RawDb raw(db_file());
            if (c.with_table) {
                raw.exec(std::string(HISTORY_MIGRATIONS[0]));
                raw.exec("INSERT INTO transcriptions (text, model, timestamp, duration_ms) "
                         "VALUES ('old one', 'official-asr', 100, 1500), "
                         "('old two', 'official-polish', 200, NULL)");
            }
            raw.exec("PRAGMA user_version = " + std::to_string(c.version));
        }
        auto store = open_store();
        ASSERT_TRUE(store);
        RawDb raw(db_file());
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
        EXPECT_EQ(raw.columns(), ALL_COLUMNS);
        if (c.with_table) {
            EXPECT_EQ(store->list().value(),
                      (std::vector<HistoryEntry>{{2, "old two", "official-polish", 200, {}, {}},
                                                 {1, "old one", "official-asr", 100, 1500, {}}}));
        }
    }
}

TEST_F(HistoryTest, NewerSchemaIsRefusedAndLeftUntouched) {
    fs::create_directories(data());
    {
        RawDb raw(db_file());
        raw.exec("CREATE TABLE transcriptions (id INTEGER PRIMARY KEY, future TEXT)");
        raw.exec("INSERT INTO transcriptions VALUES (1, 'from a newer program')");
        raw.exec("PRAGMA user_version = 3");
    }
    const std::string before = read_file(db_file());
    auto store = HistoryManager::open(data(), fixed_clock);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().text().find('3'), std::string::npos);
    EXPECT_EQ(read_file(db_file()), before);
}

TEST_F(HistoryTest, FailingMigrationRollsBackEveryStep) {
    fs::create_directories(data());
    {
        // Version 0 claims no migration ran, but the column of the second already exists.
        RawDb raw(db_file());
        raw.exec("CREATE TABLE transcriptions (id INTEGER PRIMARY KEY, audio_path TEXT)");
    }
    auto store = HistoryManager::open(data(), fixed_clock);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().text().find("duplicate column name: audio_path"), std::string::npos);
    RawDb raw(db_file());
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
    EXPECT_EQ(raw.columns(), (std::vector<std::string>{"id", "audio_path"}));
}

TEST_F(HistoryTest, NotADatabaseIsAnError) {
    write_file(db_file(), std::string(4096, 'x'));
    auto store = HistoryManager::open(data(), fixed_clock);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message, "file is not a database");
}

TEST_F(HistoryTest, AddListGetUpdateAndOrder) {
    auto store = open_store();
    m_now = 100;
    const HistoryEntry a = store->add("first", "official-asr", 1200, std::nullopt).value();
    m_now = 300;
    const HistoryEntry b =
        store->add("second", "official-polish", std::nullopt, std::nullopt).value();
    m_now = 200;
    const HistoryEntry c = store->add("", "official-asr", 0, "/x/y.wav").value();
    EXPECT_EQ(a, (HistoryEntry{1, "first", "official-asr", 100, 1200, {}}));
    EXPECT_EQ(c, (HistoryEntry{3, "", "official-asr", 200, 0, "/x/y.wav"}));
    EXPECT_EQ(store->list().value(), (std::vector<HistoryEntry>{b, c, a}));

    EXPECT_EQ(store->get(3).value(), c);
    EXPECT_EQ(store->get(99).value(), std::nullopt);

    m_now = 400;
    ASSERT_TRUE(store->update(1, "first, again", "official-polish"));
    const HistoryEntry a2{1, "first, again", "official-polish", 400, 1200, {}};
    EXPECT_EQ(store->list().value(), (std::vector<HistoryEntry>{a2, b, c}));
    EXPECT_TRUE(store->update(99, "x", "y"));
    EXPECT_TRUE(store->remove(99));
    EXPECT_EQ(store->list().value().size(), 3u);
}

TEST_F(HistoryTest, RowsSurviveReopen) {
    std::vector<HistoryEntry> before;
    {
        auto store = open_store();
        store->add("kept \xE2\x9C\x93", "official-asr", 10, std::nullopt).value();
        m_now += 1;
        store->add("also kept", "official-polish", std::nullopt, "rec.wav").value();
        before = store->list().value();
    }
    auto store = open_store();
    EXPECT_EQ(store->list().value(), before);
    EXPECT_EQ(store->add("next", "m", {}, {}).value().id, 3);
}

TEST_F(HistoryTest, JsonEscapesTextsAndWritesNulls) {
    const std::vector<HistoryEntry> entries = {
        {7, "say \"hi\"\\\n\t\x01 \xE4\xBD\xA0\xE5\xA5\xBD", "official-asr", 1700000000, 2500,
         "/home/u/.quorvel/audio/a \"b\".wav"},
        {-2, "", "", -5, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(serialize_history_entries(entries),
              "[{\"id\":7,\"text\":\"say \\\"hi\\\"\\\\\\n\\t\\u0001 \xE4\xBD\xA0\xE5\xA5\xBD\","
              "\"model\":\"official-asr\",\"timestamp\":1700000000,\"duration_ms\":2500,"
              "\"audio_path\":\"/home/u/.quorvel/audio/a \\\"b\\\".wav\"},"
              "{\"id\":-2,\"text\":\"\",\"model\":\"\",\"timestamp\":-5,\"duration_ms\":null,"
              "\"audio_path\":null}]");
    EXPECT_EQ(serialize_history_entries({}), "[]");

    auto store = open_store();
    const std::string text = "line one\nline \"two\" \\ \xC3\xA9";
    store->add(text, "official-asr", {}, {}).value();
    EXPECT_EQ(store->list().value().at(0).text, text);
}

TEST_F(HistoryTest, WrongStorageClassFailsTheWholeList) {
    auto store = open_store();
    store->add("fine", "m", {}, {}).value();
    {
        RawDb raw(db_file());
        raw.exec("INSERT INTO transcriptions (text, model, timestamp) VALUES ('bad', 'm', 1.5)");
    }
    auto list = store->list();
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().message.find("timestamp"), std::string::npos);
    EXPECT_EQ(store->get(2).value(), std::nullopt); // unreadable row: none, not an error
    EXPECT_TRUE(store->get(1).value().has_value());
}

TEST_F(HistoryTest, RemoveDeletesOnlyRecordingsInsideAudio) {
    auto store = open_store();
    const fs::path inside = audio() / "rec.wav";
    const fs::path outside = dir() / "elsewhere.wav";
    const fs::path linked = audio() / "link.wav";
    write_file(inside, "RIFF");
    write_file(outside, "RIFF");
    fs::create_symlink(outside, linked);
    write_file(data() / "settings.json", "{}");

    struct Case {
        std::string stored;
        fs::path watched;
        bool removed;
    };
    for (const Case& c :
         {Case{inside.string(), inside, true}, Case{outside.string(), outside, false},
          Case{linked.string(), outside, false},
          Case{(audio() / ".." / "settings.json").string(), data() / "settings.json", false},
          Case{audio().string(), audio(), false},
          Case{(audio() / "missing.wav").string(), audio(), false}}) {
        SCOPED_TRACE(c.stored);
        const int64_t id = store->add("t", "m", {}, c.stored).value().id;
        ASSERT_TRUE(store->remove(id));
        EXPECT_EQ(store->get(id).value(), std::nullopt);
        EXPECT_EQ(fs::exists(c.watched), !c.removed);
    }
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(read_file(outside), "RIFF");
}

TEST_F(HistoryTest, ClearEmptiesAudioWithoutFollowingLinks) {
    auto store = open_store();
    const fs::path keep = dir() / "music";
    write_file(keep / "song.wav", "RIFF");
    write_file(audio() / "a.wav", "RIFF");
    write_file(audio() / "sub" / "b.wav", "RIFF");
    fs::create_directory_symlink(keep, audio() / "linked-folder");
    fs::create_symlink(keep / "song.wav", audio() / "linked-file.wav");
    const int64_t last = store->add("t", "m", {}, {}).value().id;

    ASSERT_TRUE(store->clear());
    EXPECT_TRUE(store->list().value().empty());
    EXPECT_TRUE(fs::is_directory(audio()));
    EXPECT_TRUE(fs::is_empty(audio()));
    EXPECT_EQ(read_file(keep / "song.wav"), "RIFF");
    EXPECT_GT(store->add("t", "m", {}, {}).value().id, last);

    // audio itself a link: the link goes, a real empty folder takes its place.
    fs::remove_all(audio());
    fs::create_directory_symlink(keep, audio());
    ASSERT_TRUE(store->clear());
    EXPECT_FALSE(fs::is_symlink(audio()));
    EXPECT_TRUE(fs::is_directory(audio()));
    EXPECT_EQ(read_file(keep / "song.wav"), "RIFF");

    // No audio folder: it stays missing, rows still go.
    fs::remove_all(audio());
    store->add("t", "m", {}, {}).value();
    ASSERT_TRUE(store->clear());
    EXPECT_FALSE(fs::exists(audio()));
    EXPECT_TRUE(store->list().value().empty());
}

TEST_F(HistoryTest, OpenWithoutAClockIsAnErrorAndMakesNoFile) {
    auto store = HistoryManager::open(data(), nullptr);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message, "The history store needs a clock");
    EXPECT_FALSE(fs::exists(db_file()));
}

TEST_F(HistoryTest, OpenFailsWhenTheFolderCannotBeMade) {
    write_file(dir() / "file", "x");
    auto store = HistoryManager::open(dir() / "file" / "data", fixed_clock);
    ASSERT_FALSE(store);
    EXPECT_FALSE(store.error().message.empty());
}

TEST_F(HistoryTest, ConcurrentAddsGetDistinctIds) {
    auto store = open_store();
    std::vector<std::thread> threads;
    std::mutex ids_mutex;
    std::set<int64_t> ids;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const int64_t id = store->add("x", "m", {}, {}).value().id;
                std::lock_guard lock(ids_mutex);
                ids.insert(id);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(store->list().value().size(), 200u);
}

} // namespace
} // namespace quorvel
