// Statuses in words, as a user of the library reads them.

#include <tavimo/enums.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(DescribeStatus, NamesAndTexts) {
    struct Row {
        int32_t status;
        const char* name;
        const char* text;
    } rows[] = {
        {tavimo::OK, "OK", "no error"},
        {tavimo::FileNotFound, "FileNotFound", "file not found"},
        {tavimo::UnknownImageFormat, "UnknownImageFormat", "unknown image format"},
        {tavimo::OutOfMemory, "OutOfMemory", "out of memory"},
        {tavimo::BarcodeReaderDataMatrixPluginNotLoaded, "BarcodeReaderDataMatrixPluginNotLoaded",
         "the Data Matrix reader plug-in is not installed"},
        // Numbers no member has, between members and beyond both ends.
        {23, "", "unknown status"},
        {-1, "", "unknown status"},
        {701, "", "unknown status"},
        {INT32_MIN, "", "unknown status"},
    };
    for (const Row& row : rows) {
        tavimo::StatusDescription d = tavimo::DescribeStatus(row.status);
        ASSERT_NE(d.Name, nullptr);
        ASSERT_NE(d.Text, nullptr);
        EXPECT_STREQ(d.Name, row.name) << row.status;
        EXPECT_STREQ(d.Text, row.text) << row.status;
    }
}

// Every member the header declares has its own name and a text of its own.
TEST(DescribeStatus, CoversEveryMemberOfTheHeader) {
    std::ifstream in(TAVIMO_ENUMS_HEADER);
    ASSERT_TRUE(in) << TAVIMO_ENUMS_HEADER;
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t begin = text.find("enum QuennetStatus");
    ASSERT_NE(begin, std::string::npos);
    std::istringstream body(text.substr(begin, text.find("};", begin) - begin));
    int count = 0;
    for (std::string line; std::getline(body, line);) {
        char name[64] = {};
        int value = 0;
        // "    FileNotFound = 10," and the like, comments after them.
        if (std::sscanf(line.c_str(), " %63[A-Za-z0-9_] = %d ,", name, &value) != 2)
            continue;
        tavimo::StatusDescription d = tavimo::DescribeStatus(value);
        EXPECT_STREQ(d.Name, name) << value;
        EXPECT_STRNE(d.Text, "unknown status") << name;
        EXPECT_GT(std::string(d.Text).size(), 3u) << name;
        ++count;
    }
    EXPECT_EQ(count, 58);
}

} // namespace
