/*
 * Tests FolderItem against a real temporary folder. They cover how children are ordered and
 * numbered, how Item and TrueItem differ on a symbolic link, what Exists, Length, Parent and Name
 * give at the edges, and whether bytes and text lines survive a round trip through the streams.
 */
#include "FolderItem.h"
#include "Streams.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(FolderItem, ChildrenAreSortedByNameAndOneBased) {
  TempFolder t;
  for (const char* n : {"b", "A", "a", "_z"}) TempFolder::WriteFile(t / n, "x");
  FolderItem f(t.Path());
  ASSERT_EQ(f.Count(), 4);
  std::vector<std::string> names;
  for (int64_t i = 1; i <= f.Count(); ++i) names.push_back(f.Item(i)->Name());
  // The order is by byte value, not by letter case: "A" (0x41) sorts before "_" (0x5F), which
  // sorts before "a" (0x61) and "b".
  EXPECT_EQ(names, (std::vector<std::string>{"A", "_z", "a", "b"}));
  // Children are numbered from 1, so 0 and Count()+1 (here 5) give no item.
  EXPECT_FALSE(f.Item(0));
  EXPECT_FALSE(f.Item(5));
  // A plain file has no children, so its Count is 0.
  EXPECT_EQ(FolderItem(t / "a").Count(), 0);
}

TEST(FolderItem, ItemResolvesLinksTrueItemDoesNot) {
  TempFolder t;
  TempFolder::WriteFile(t / "target/file", "abc");
  ASSERT_EQ(::symlink((t / "target").c_str(), (t / "zlink").c_str()), 0);
  FolderItem f(t.Path());
  // "zlink" sorts after "target", which makes the link child 2. TrueItem keeps the link itself,
  // while Item follows it to the folder it points at.
  EXPECT_EQ(f.TrueItem(2)->Name(), "zlink");
  EXPECT_TRUE(f.TrueItem(2)->IsAlias());
  EXPECT_EQ(f.Item(2)->Name(), "target");
  EXPECT_FALSE(f.Item(2)->IsAlias());
}

TEST(FolderItem, ExistenceLengthAndParent) {
  TempFolder t;
  TempFolder::WriteFile(t / "d/f.bin", std::string(1234, '\0'));
  EXPECT_TRUE(FolderItem(t / "d").Directory());
  // A directory reports a length of 0, and so does a missing item.
  EXPECT_EQ(FolderItem(t / "d").Length(), 0);
  EXPECT_EQ(FolderItem(t / "d/f.bin").Length(), 1234);
  EXPECT_FALSE(FolderItem(t / "missing").Exists());
  EXPECT_EQ(FolderItem(t / "missing").Length(), 0);
  EXPECT_EQ(FolderItem(t / "d/f.bin").Parent()->NativePath(), t / "d");
  // The root has no parent, and a trailing slash does not change the last name.
  EXPECT_EQ(FolderItem("/x").Parent()->NativePath(), "/");
  EXPECT_FALSE(FolderItem("/").Parent());
  EXPECT_EQ(FolderItem("/a/b/").Name(), "b");
}

TEST(FolderItem, BinaryAndTextStreamsRoundTrip) {
  TempFolder t;
  FolderItem f(t / "f");
  // The explicit length of 6 keeps the embedded NUL, and binary mode must keep the CR LF
  // unchanged.
  std::string bytes("a\0b\xff\r\n", 6);
  {
    // The inner block ends the writer before the file is opened for reading.
    auto out = f.CreateBinaryFile();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->Write(bytes));
    EXPECT_TRUE(out->Close());
  }
  auto in = f.OpenAsBinaryFile();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Length(), 6);
  EXPECT_EQ(in->Read(100), bytes);
  EXPECT_TRUE(in->EndOfFile());

  FolderItem log(t / "log.txt");
  // Each pass opens a new appender, so the second open must add to the file, not truncate it.
  for (const char* line : {"one", "two"}) {
    auto a = log.AppendToTextFile();
    ASSERT_TRUE(a);
    a->WriteLine(line);
  }
  auto text = log.OpenAsTextFile();
  EXPECT_EQ(text->ReadLine(), "one");
  EXPECT_EQ(text->ReadLine(), "two");
  EXPECT_TRUE(text->EndOfFile());
  EXPECT_FALSE(FolderItem(t / "nope").OpenAsBinaryFile());
  // A folder cannot be opened as a binary file.
  EXPECT_FALSE(FolderItem(t.Path()).OpenAsBinaryFile());
}
