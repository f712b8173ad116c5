/*
 * Feeds XML texts to the parser for S3 object listings and checks the page it returns: the sorted
 * file entries, whether more pages follow, and the token for the next one. Bodies that are not
 * well formed must end in a BeamError of kind xmlParseFailed. Further tests cover very deep
 * nesting and documents that declare entities.
 */
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/S3/ListObjectsV2Parser.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

ListObjectsV2Page parse(const std::string& xml, const std::string& prefix) {
    return parseListObjectsV2PageXML(toBytes(xml), prefix);
}

std::string contents(const std::string& inner) { return "<Contents>" + inner + "</Contents>"; }

TEST(ListObjectsV2Parser, ListingOfAPrefix) {
    // Mixes well-formed entries with odd ones: blanks around a token and a key, the folder itself
    // listed as a key and as a common prefix, a size that is no number, a date in another format
    // and a key outside the prefix.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>bucket</Name><Prefix>photos/</Prefix><KeyCount>6</KeyCount><MaxKeys>1000</MaxKeys>
  <IsTruncated>TRUE</IsTruncated>
  <NextContinuationToken>  1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=  </NextContinuationToken>
  <Contents><Key>photos/</Key><Size>0</Size></Contents>
  <Contents>
    <Key>
      photos/b.jpg
    </Key>
    <LastModified>2024-05-01T12:00:00.000Z</LastModified>
    <ETag>&quot;abc123&quot;</ETag>
    <Size>1234</Size>
    <StorageClass>STANDARD</StorageClass>
    <Owner><ID>x</ID><DisplayName>y</DisplayName></Owner>
  </Contents>
  <Contents><Key>photos/a.jpg</Key><LastModified>2024-05-01T12:00:00Z</LastModified><ETag></ETag><Size>x</Size></Contents>
  <Contents><Key>photos/deeper/</Key><Size>0</Size></Contents>
  <Contents><Key>other/outside.txt</Key><LastModified>01 May 2024</LastModified><Size>7</Size></Contents>
  <CommonPrefixes><Prefix>photos/2024/</Prefix></CommonPrefixes>
  <CommonPrefixes><Prefix>photos/</Prefix></CommonPrefixes>
  <CommonPrefixes><Prefix>photos/10/</Prefix></CommonPrefixes>
  <CommonPrefixes><Prefix>photos/9/</Prefix></CommonPrefixes>
</ListBucketResult>)";
    const ListObjectsV2Page page = parse(xml, "photos/");
    EXPECT_TRUE(page.isTruncated);
    EXPECT_EQ(page.nextContinuationToken, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");

    const Date noon = *IsoDate::parseSeconds("2024-05-01T12:00:00Z");
    // Folders come first, then files. Numbers in names compare by value, so 9 stands before 10 and
    // 2024. "photos/" itself and the key "photos/deeper/" give no entry. For a.jpg the size "x"
    // becomes 0 and the empty ETag counts as absent, while b.jpg loses the quotes around its ETag.
    // The key outside the prefix keeps its full path as its name.
    const std::vector<BeamFileEntry> expected{
        {"9", "/photos/9/", true, 0, std::nullopt, std::nullopt, std::nullopt},
        {"10", "/photos/10/", true, 0, std::nullopt, std::nullopt, std::nullopt},
        {"2024", "/photos/2024/", true, 0, std::nullopt, std::nullopt, std::nullopt},
        {"a.jpg", "/photos/a.jpg", false, 0, noon, std::nullopt, std::nullopt},
        {"b.jpg", "/photos/b.jpg", false, 1234, noon, std::nullopt, "abc123"},
        {"other/outside.txt", "/other/outside.txt", false, 7, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(page.entries, expected);
}

TEST(ListObjectsV2Parser, PagingFactsAndRoot) {
    // Only the word "true", in any case, marks a truncated page; "1" does not. IsTruncated inside
    // Contents belongs to the object and must not affect paging. An error document is well-formed
    // XML, so it gives an empty page and no exception, and its Key is no entry because it lies
    // outside Contents.
    const struct {
        const char* what;
        std::string xml;
        bool truncated;
        std::optional<std::string> token;
        std::size_t entries;
    } cases[] = {
        {"root listing", "<R>" + contents("<Key>a.txt</Key><Size>1</Size>") + "</R>", false, std::nullopt, 1},
        {"IsTruncated 1 is not true", "<R><IsTruncated>1</IsTruncated></R>", false, std::nullopt, 0},
        {"empty token is absent", "<R><IsTruncated>true</IsTruncated><NextContinuationToken/></R>", true,
         std::nullopt, 0},
        {"error document", "<Error><Code>NoSuchBucket</Code><Key>k</Key></Error>", false, std::nullopt, 0},
        {"token inside Contents does not page", "<R>" + contents("<Key>a</Key><IsTruncated>true</IsTruncated>") + "</R>",
         false, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ListObjectsV2Page page = parse(c.xml, "");
        EXPECT_EQ(page.isTruncated, c.truncated);
        EXPECT_EQ(page.nextContinuationToken, c.token);
        EXPECT_EQ(page.entries.size(), c.entries);
    }
    EXPECT_EQ(parse("<R>" + contents("<Key>a.txt</Key>") + "</R>", "").entries.at(0).path, "/a.txt");
}

TEST(ListObjectsV2Parser, MalformedBodiesFail) {
    // The third body breaks off inside an open element. It must fail rather than return the part
    // read so far, which would look like a complete listing.
    for (const char* body : {"", "not xml", "<R><Contents><Key>a</Key>", "<R></X>"}) {
        SCOPED_TRACE(body);
        try {
            parse(body, "");
            ADD_FAILURE() << "parsed";
        } catch (const BeamError& e) {
            EXPECT_EQ(e.kind(), BeamError::Kind::xmlParseFailed);
        }
    }
}

// The nesting depth is the server's to choose; a listing nested far deeper than any stack
// could follow element by element still reads like a flat one.
TEST(ListObjectsV2Parser, DeeplyNestedDocumentsAreReadWithoutRecursion) {
    constexpr int kDepth = 1'000'000;
    std::string xml = "<ListBucketResult><IsTruncated>true</IsTruncated>";
    // One level takes 7 bytes, 3 to open and 4 to close, so 8 per level leaves ample room for the
    // rest.
    xml.reserve(8 * kDepth);
    for (int i = 0; i < kDepth; ++i) xml += "<a>";
    // Contents is found at any depth, here below a million open elements. Loose text beside it is
    // ignored.
    xml += contents("<Key>p/deep.txt</Key><Size>7</Size>") + "text";
    for (int i = 0; i < kDepth; ++i) xml += "</a>";
    xml += contents("<Key>p/after.txt</Key>") + "<CommonPrefixes><Prefix>p/sub/</Prefix></CommonPrefixes>";
    xml += "<NextContinuationToken>t</NextContinuationToken></ListBucketResult>";

    const auto page = parse(xml, "p/");
    ASSERT_EQ(page.entries.size(), 3u);
    // The folder leads, then the files by name, although deep.txt came first in the document.
    EXPECT_EQ(page.entries[0].path, "/p/sub/");
    EXPECT_EQ(page.entries[1].name, "after.txt");
    EXPECT_EQ(page.entries[2].name, "deep.txt");
    EXPECT_EQ(page.entries[2].sizeBytes, 7);
    EXPECT_TRUE(page.isTruncated);
    EXPECT_EQ(page.nextContinuationToken, "t");
}

TEST(ListObjectsV2Parser, DocumentTypeDefinitionsAreNotExpanded) {
    const std::string xml = R"(<?xml version="1.0"?>
<!DOCTYPE R [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<R><Contents><Key>a&secret;</Key></Contents></R>)";
    try {
        // Both outcomes are accepted: a parsed page or a parse error. What must not happen is that
        // the file's content lands in a name, which its usual trailing line feed would reveal.
        const auto page = parse(xml, "");
        for (const auto& entry : page.entries) EXPECT_EQ(entry.name.find('\n'), std::string::npos);
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::xmlParseFailed);
    }
}

}  // namespace
}  // namespace vael
