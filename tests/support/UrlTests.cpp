#include "NuvelKit/support/Url.hpp"

#include <gtest/gtest.h>

namespace nuvel {
namespace {

// Every component as written, without decoding; an absent one (nullopt) differs from an empty
// one: a bare ":", "@", "?" or "#" marks its component as present.
TEST(Url, SplitsEveryComponentAsWrittenAndTellsAbsentFromEmpty) {
    using Part = std::optional<std::string_view>;
    const Part none;
    const struct {
        const char* text;
        std::string_view scheme;
        Part user, password, host, port;
        std::string_view path;
        Part query, fragment;
    } cases[] = {
        {"https://ann:s%20cret@Example.com:8443/a/b%2Fc?x=1&y=?#frag/?", "https", "ann", "s%20cret",
         "Example.com", "8443", "/a/b%2Fc", "x=1&y=?", "frag/?"},
        {"HTTPS://Us%20er:pa:ss@Example.COM:8443/a/./B%2F?x=1&y#Frag/?", "HTTPS", "Us%20er", "pa:ss",
         "Example.COM", "8443", "/a/./B%2F", "x=1&y", "Frag/?"},
        {"https://example.com", "https", none, none, "example.com", none, "", none, none},
        {"nuvel://auth", "nuvel", none, none, "auth", none, "", none, none},
        {"https://@example.com:/?#", "https", "", none, "example.com", "", "/", "", ""},
        {"nuvel://@auth:?#", "nuvel", "", none, "auth", "", "", "", ""},
        {"mailto:someone@example.com", "mailto", none, none, none, none, "someone@example.com", none, none},
        {"mailto:a@example.com", "mailto", none, none, none, none, "a@example.com", none, none},
        {"http://[::1]:80/x", "http", none, none, "[::1]", "80", "/x", none, none},
        {"http://[::1]:80/", "http", none, none, "[::1]", "80", "/", none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->string(), c.text);
    }
    EXPECT_FALSE(Url::parse("nuvel://auth")->queryItems());
    EXPECT_EQ(Url::parse("nuvel://@auth:?#")->queryItems(), std::vector<QueryItem>{});
}

TEST(Url, QueryItemsAreSplitAndDecoded) {
    auto url = Url::parse("x://h?a=1&b&c=&=d&e=f=g&%41%62=%2B+%26&&");
    ASSERT_TRUE(url);
    std::vector<QueryItem> expected{{"a", "1"},         {"b", std::nullopt}, {"c", ""},
                                    {"", "d"},          {"e", "f=g"},        {"Ab", "++&"},
                                    {"", std::nullopt}, {"", std::nullopt}};
    EXPECT_EQ(url->queryItems(), expected);
}

TEST(Url, RefusesRelativeAndMalformedText) {
    for (const char* text : {"",
                             "example.com/path",
                             "/m/x",
                             "://x",
                             "1http://x",
                             "ht tp://x",
                             "https://exa mple.com/",
                             "https://example.com/a b",
                             "https://example.com/%zz",
                             "https://example.com/%4",
                             "https://example.com:80a/",
                             "https://[::1/",
                             "https://[::1]x/",
                             "https://a@b@c/",
                             "https://example.com/#a#b",
                             "https://exa<mple.com/",
                             "nuvel://auth?code=a b",
                             "nuvel://au\tth",
                             "nuvel://auth?x=\"",
                             "nuvel://auth\\x",
                             "nuvel://auth?x=%",
                             "nuvel://auth?x=%4",
                             "nuvel://auth?x=%G0",
                             "nuvel://auth#a#b",
                             "nuvel://auth:12a",
                             "nuvel://[::1",
                             "nuvel://[::1]x",
                             "nuvel://a[b]",
                             "1nuvel://auth",
                             ":foo",
                             "nu vel://auth",
                             "nuvel://auth?x={}",
                             "nuvel://auth|",
                             "HTTPS://Us%20er:p@ss@Example.COM:8443/a/./B%2F?x=1&y#Frag/?"})
        EXPECT_FALSE(Url::parse(text)) << text;
    // Characters outside ASCII.
    for (const char* text : {"https://example.com/\xC3\xA9", "nuvel://auth/\xc3\xa9"})
        EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, EqualityIsTextual) {
    EXPECT_EQ(*Url::parse("https://a.example/x"), *Url::parse("https://a.example/x"));
    EXPECT_FALSE(*Url::parse("https://a.example/x") == *Url::parse("https://A.example/x"));
}

TEST(Url, PercentCoding) {
    EXPECT_EQ(percentEncode("aZ09-._~ +/=&%\xc3\xa9"), "aZ09-._~%20%2B%2F%3D%26%25%C3%A9");
    EXPECT_EQ(percentDecode("%C3%a9%2b+"), "\xc3\xa9++");
    EXPECT_FALSE(percentDecode("%"));
    EXPECT_FALSE(percentDecode("%1"));
    EXPECT_FALSE(percentDecode("%x1"));
}

} // namespace
} // namespace nuvel
