#include "NuvelKit/support/Url.hpp"

#include <gtest/gtest.h>

namespace nuvel {
namespace {

TEST(Url, SplitsAllComponentsWithoutDecoding) {
    auto url = Url::parse("https://ann:s%20cret@Example.com:8443/a/b%2Fc?x=1&y=?#frag/?");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "ann");
    EXPECT_EQ(url->password(), "s%20cret");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->path(), "/a/b%2Fc");
    EXPECT_EQ(url->query(), "x=1&y=?");
    EXPECT_EQ(url->fragment(), "frag/?");
    EXPECT_EQ(url->string(), "https://ann:s%20cret@Example.com:8443/a/b%2Fc?x=1&y=?#frag/?");
}

TEST(Url, AbsentAndEmptyComponentsDiffer) {
    auto plain = Url::parse("https://example.com");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->path(), "");
    EXPECT_FALSE(plain->user() || plain->password() || plain->port() || plain->query() || plain->fragment());

    // A bare ":", "@", "?" or "#" still marks the component as present.
    auto marked = Url::parse("https://@example.com:/?#");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->user(), "");
    EXPECT_FALSE(marked->password());
    EXPECT_EQ(marked->port(), "");
    EXPECT_EQ(marked->query(), "");
    EXPECT_EQ(marked->fragment(), "");

    auto noAuthority = Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(noAuthority);
    EXPECT_FALSE(noAuthority->host());
    EXPECT_EQ(noAuthority->path(), "someone@example.com");

    auto ipv6 = Url::parse("http://[::1]:80/x");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host(), "[::1]");
    EXPECT_EQ(ipv6->port(), "80");
}

TEST(Url, RefusesRelativeAndMalformedText) {
    for (const char* text :
         {"", "example.com/path", "/m/x", "://x", "1http://x", "ht tp://x", "https://exa mple.com/",
          "https://example.com/a b", "https://example.com/%zz", "https://example.com/%4",
          "https://example.com:80a/", "https://[::1/", "https://[::1]x/", "https://a@b@c/",
          "https://example.com/\xC3\xA9", "https://example.com/#a#b", "https://exa<mple.com/"})
        EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, EqualityIsTextual) {
    EXPECT_EQ(*Url::parse("https://a.example/x"), *Url::parse("https://a.example/x"));
    EXPECT_FALSE(*Url::parse("https://a.example/x") == *Url::parse("https://A.example/x"));
}

} // namespace
} // namespace nuvel
