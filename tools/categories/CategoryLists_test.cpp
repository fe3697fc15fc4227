// The list loader, the line rules and the matcher of the category server.
#include "tools/categories/CategoryLists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/categories/NameTable.h"

namespace {

namespace fs = std::filesystem;
using Numbers = std::vector<std::uint32_t>;

struct LineCase {
    const char* line;
    const char* name;  // empty: comment or blank (or malformed, see below)
    bool bMalformed;
};

std::string Domain(std::string line, bool* pbMalformed) {
    return std::string(
        CCategoryLists::DomainFromLine(line.data(), line.data() + line.size(), pbMalformed));
}

std::string Url(std::string line, bool* pbMalformed) {
    return std::string(
        CCategoryLists::UrlFromLine(line.data(), line.data() + line.size(), pbMalformed));
}

TEST(CategoryListsLines, Domains) {
    const LineCase cases[] = {
        {"example.com", "example.com", false},
        {"Sub.EXAMPLE.Com", "sub.example.com", false},
        {"example.com.", "example.com", false},
        {"example.com..\r", "example.com", false},
        {"  \texample.com \t", "example.com", false},
        {"example.com # a comment", "example.com", false},
        {"*.example.com", "example.com", false},
        {".example.com", "example.com", false},
        {"10.1.2.3", "10.1.2.3", false},
        {"# a comment", "", false},
        {"", "", false},
        {"\r", "", false},
        {"   ", "", false},
        {"exa mple.com", "", true},
        {"example.com/path", "", true},
        {"user@example.com", "", true},
        {"example.com:80", "", true},
        {".", "", true},
    };
    for (const auto& c : cases) {
        bool bMalformed = !c.bMalformed;
        EXPECT_EQ(Domain(c.line, &bMalformed), c.name) << c.line;
        EXPECT_EQ(bMalformed, c.bMalformed) << c.line;
    }
}

TEST(CategoryListsLines, Urls) {
    const LineCase cases[] = {
        {"example.com/path", "example.com/path", false},
        {"Example.COM/Path/Page.html", "example.com/Path/Page.html", false},
        {"example.com/dir/", "example.com/dir", false},
        {"example.com/", "example.com", false},
        {"www.example.com/a", "example.com/a", false},
        {"http://example.com/a", "example.com/a", false},
        {"HTTPS://Example.com/a", "example.com/a", false},
        {"example.com:8080/a", "example.com/a", false},
        {"example.com./a", "example.com/a", false},
        {"example.com/a?id=7", "example.com/a?id=7", false},
        {"example.com/a#part", "example.com/a", false},
        {" example.com/a \r", "example.com/a", false},
        {"# a comment", "", false},
        {"", "", false},
        {"/path/only", "", true},
        {"example.com/a b", "", true},
        {"user@example.com/a", "", true},
    };
    for (const auto& c : cases) {
        bool bMalformed = !c.bMalformed;
        EXPECT_EQ(Url(c.line, &bMalformed), c.name) << c.line;
        EXPECT_EQ(bMalformed, c.bMalformed) << c.line;
    }
}

TEST(CategoryListsNameTable, GrowsAndFindsEveryName) {
    std::vector<std::string> names;
    for (int i = 0; i < 50000; ++i)
        names.push_back("host" + std::to_string(i) + ".example");
    CNameTable table;
    bool bAdded = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_NE(table.FindOrAdd(names[i], static_cast<std::uint32_t>(i), &bAdded), nullptr);
        ASSERT_TRUE(bAdded);
    }
    EXPECT_EQ(*table.FindOrAdd(names[7], 99, &bAdded), 7u);
    EXPECT_FALSE(bAdded);
    EXPECT_EQ(table.Size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint32_t* pValue = table.Find(names[i]);
        ASSERT_NE(pValue, nullptr) << names[i];
        EXPECT_EQ(*pValue, i);
    }
    EXPECT_EQ(table.Find("host50000.example"), nullptr);
    EXPECT_EQ(table.Find("host1.exampl"), nullptr);
    EXPECT_EQ(CNameTable().Find("x"), nullptr);
}

class CategoryListsMatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_lists.AddCategory("adult", 1, "adult.example\nshared.example\n10.0.0.1\n",
                                      "example.com/adult\n"),
                  S_OK);
        ASSERT_EQ(m_lists.AddCategory("social", 3,
                                      "social.example\nshared.example\n# comment\n\nSOCIAL.test.\n"
                                      "shared.example\n",
                                      "example.org/forum/board\nexample.net/page?id=7\n"
                                      "www.example.net/www\n"),
                  S_OK);
        ASSERT_EQ(m_lists.AddCategory("everything", 2, "test\n", "example.com/adult/more\n"), S_OK);
    }

    Numbers Match(const std::string& url) {
        Numbers numbers{12345};
        EXPECT_EQ(m_lists.Match(url, &numbers), S_OK) << url;
        return numbers;
    }

    CCategoryLists m_lists;
};

TEST_F(CategoryListsMatch, DomainsAndTheirParents) {
    const struct {
        const char* url;
        Numbers numbers;
    } cases[] = {
        {"http://adult.example/", {1}},
        {"adult.example", {1}},
        {"http://www.adult.example:8080/x", {1}},
        {"https://a.b.c.adult.example/deep/page", {1}},
        {"http://ADULT.Example./", {1}},
        {"http://user:secret@adult.example/", {1}},
        {"http://notadult.example/", {}},
        {"http://adult.example.org/", {}},
        {"http://example/", {}},
        {"http://shared.example/", {1, 3}},
        {"http://x.shared.example/", {1, 3}},
        {"http://social.test/", {2, 3}},  // "test" is listed as a whole top-level domain
        {"http://other.test/", {2}},
        {"http://10.0.0.1/", {1}},
        {"http://10.0.0.1:8080/", {1}},
        {"http://5.10.0.0.1/", {}},  // an address has no parent domains
        {"http://[::1]:80/", {}},
        {"http://unlisted.example/", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Match(c.url), c.numbers) << c.url;
}

TEST_F(CategoryListsMatch, UrlsAndTheirPathPrefixes) {
    const struct {
        const char* url;
        Numbers numbers;
    } cases[] = {
        {"http://example.com/adult", {1}},
        {"http://example.com/adult/", {1}},
        {"http://example.com/adult/page.html", {1}},
        {"http://www.example.com/adult?x=1", {1}},
        {"http://example.com/adult#top", {1}},
        {"https://example.com:443/adult/more/and/more", {1, 2}},
        {"http://example.com/adulthood", {}},
        {"http://example.com/Adult", {}},  // paths keep their case
        {"http://example.com/", {}},
        {"http://example.com", {}},
        {"http://sub.example.com/adult", {}},  // a URL names one host, not its subdomains
        {"http://example.org/forum/board/thread/9", {3}},
        {"http://example.org/forum", {}},
        {"http://example.net/page?id=7", {3}},
        {"http://example.net/page?id=8", {}},
        {"http://example.net/www/x", {3}},
        {"http://www.example.net/www", {3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Match(c.url), c.numbers) << c.url;
}

TEST_F(CategoryListsMatch, RefusesURLsWithoutAUsableHost) {
    for (const char* url : {"", "http://", "http:///path", "http://:80/", "http://.../",
                            "http://bad host/", "http://[::1/", "http://a\tb/"}) {
        Numbers numbers{1};
        EXPECT_EQ(m_lists.Match(url, &numbers), E_INVALIDARG) << url;
        EXPECT_TRUE(numbers.empty());
    }
}

TEST_F(CategoryListsMatch, CountsNamesOnceAndRefusesATakenNumber) {
    const auto& categories = m_lists.Categories();
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[1].strName, "social");
    EXPECT_EQ(categories[1].domains, 3u);  // "shared.example" twice counts once
    EXPECT_EQ(categories[1].urls, 3u);
    EXPECT_EQ(m_lists.DomainCount(), 6u);
    EXPECT_EQ(m_lists.AddCategory("again", 3, "again.example\n", ""), E_INVALIDARG);
    EXPECT_EQ(m_lists.Categories().size(), 3u);
}

// A directory of lists on disk, removed at the end.
class CategoryListsLoad : public ::testing::Test {
protected:
    void SetUp() override {
        static int s_counter = 0;
        m_dir = fs::temp_directory_path() / ("categories-lists-" + std::to_string(getpid()) + "-" +
                                             std::to_string(++s_counter));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void Write(const fs::path& relative, const std::string& text) {
        fs::create_directories((m_dir / relative).parent_path());
        std::ofstream(m_dir / relative, std::ios::binary) << text;
    }

    fs::path m_dir;
};

TEST_F(CategoryListsLoad, ReadsTheLayoutAndNumbersTheCategories) {
    Write("categories", "# name number\nadult 7\nsocial\t12 # comment\nbroken x\n\n");
    Write("adult/domains", "# list\nAdult.Example.\r\n\r\nnot a domain\n");
    Write("adult/urls", "example.com/adult/\n");
    Write("social/domains", "\xEF\xBB\xBFsocial.example");  // no final line break
    Write("zeta/urls", "example.org/zeta\n");
    Write("alpha/domains", "alpha.example\n");
    fs::create_directories(m_dir / "empty");
    Write(".hidden/domains", "hidden.example\n");
    Write("README", "not a category\n");

    std::unique_ptr<CCategoryLists> lists;
    ASSERT_EQ(CCategoryLists::Load(m_dir, &lists), S_OK);
    ASSERT_TRUE(lists);
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& c : lists->Categories())
        got.emplace_back(c.strName, c.number);
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"adult", 7}, {"alpha", 1000}, {"social", 12}, {"zeta", 1001}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(lists->Categories()[0].domains, 1u);
    EXPECT_EQ(lists->Categories()[0].urls, 1u);
    EXPECT_EQ(lists->Categories()[0].skippedLines, 1u);

    Numbers numbers;
    ASSERT_EQ(lists->Match("http://www.adult.example/", &numbers), S_OK);
    EXPECT_EQ(numbers, Numbers{7});
    ASSERT_EQ(lists->Match("http://example.com/adult/x", &numbers), S_OK);
    EXPECT_EQ(numbers, Numbers{7});
    ASSERT_EQ(lists->Match("http://social.example", &numbers), S_OK);
    EXPECT_EQ(numbers, Numbers{12});
    ASSERT_EQ(lists->Match("http://example.org/zeta/1", &numbers), S_OK);
    EXPECT_EQ(numbers, Numbers{1001});
    ASSERT_EQ(lists->Match("http://hidden.example", &numbers), S_OK);
    EXPECT_EQ(numbers, Numbers{});
}

TEST_F(CategoryListsLoad, FailsForADirectoryThatCannotBeRead) {
    std::unique_ptr<CCategoryLists> lists;
    EXPECT_TRUE(FAILED(CCategoryLists::Load(m_dir / "missing", &lists)));
    EXPECT_FALSE(lists);
    // A list that is not a file fails the whole load rather than loading part of it.
    fs::create_directories(m_dir / "adult" / "domains");
    EXPECT_TRUE(FAILED(CCategoryLists::Load(m_dir, &lists)));
    EXPECT_FALSE(lists);
}

TEST(CategoryListsSample, LoadsAndAnswers) {
    std::unique_ptr<CCategoryLists> lists;
    ASSERT_EQ(
        CCategoryLists::Load(fs::path(CORVANE_SOURCE_DIR) / "tools/categories/sample", &lists),
        S_OK);
    std::vector<std::string> names;
    for (const auto& c : lists->Categories()) {
        names.push_back(c.strName);
        EXPECT_EQ(c.skippedLines, 0u) << c.strName;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"adult", "gambling", "games", "social"}));
    const struct {
        const char* url;
        Numbers numbers;
    } cases[] = {
        {"http://www.adult.example/", {1}},    {"http://casino.example/", {2}},
        {"http://chat.example.com/room", {3}}, {"http://example.com/games/online/level1", {4}},
        {"http://example.com/", {}},
    };
    for (const auto& c : cases) {
        Numbers numbers;
        ASSERT_EQ(lists->Match(c.url, &numbers), S_OK);
        EXPECT_EQ(numbers, c.numbers) << c.url;
    }
}

}  // namespace
