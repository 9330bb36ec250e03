#pragma once
// Changes the process's current directory for the length of a scope and
// changes back into the directory it was made in when the scope ends.

class DirectoryChanger {
 public:
  DirectoryChanger();
  // Changes into a non-null path as change() does.
  DirectoryChanger(const char* path, bool create);
  ~DirectoryChanger();
  DirectoryChanger(const DirectoryChanger&) = delete;
  DirectoryChanger& operator=(const DirectoryChanger&) = delete;

  // A relative path is taken from the current directory; with create the
  // directory and its missing parents are made first. A failed change
  // leaves the current directory where it was. A null path does nothing.
  void change(const char* path, bool create);
  bool failed() const { return m_failed; }

 private:
  char* m_saved;
  bool m_failed = false;
};
