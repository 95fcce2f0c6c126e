/*
 * Runs a simulator as a child process and lets a test steer it over HTTP. Start() waits until the
 * program prints its address and keeps it in `url`; the caller passes that to SimControl() as the
 * base address, so Start() must have returned true first. Stop() ends the process and also runs
 * from the destructor.
 */
#pragma once
// Starts velquor-sim on a free loopback port for the lifetime of the object.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTest>

namespace velquor::test {

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess() { Stop(); }

  // False when the simulator could not be started within the bound.
  bool Start(const QString& program) {
    process.setProgram(program);
    process.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(10000)) return false;
    QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
      process.waitForReadyRead(200);
      // Output is collected across reads because the line may arrive in pieces.
      seen += process.readAllStandardOutput();
      auto match = listening.match(QString::fromUtf8(seen));
      if (match.hasMatch()) {
        url = match.captured(1);
        return true;
      }
      // Checked after the output, so an early exit ends the wait without using up the ten seconds.
      if (process.state() != QProcess::Running) return false;
    }
    return false;
  }

  void Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop().
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

  QString url;
  QProcess process;
};

}  // namespace velquor::test

#include <curl/curl.h>

namespace velquor::test {

// POSTs a JSON body to the simulator's control API; true on a 2xx reply.
inline bool SimControl(const QString& baseUrl, const QString& path, const QByteArray& json) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  QByteArray url = (baseUrl + path).toUtf8();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.constData());
  // libcurl does not copy the body; `json` stays alive until the transfer is done. The explicit
  // size spares it from looking for a terminating zero.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Claims the whole reply as handled and drops it; by default libcurl would write it to standard
  // output. The plus turns the lambda into the plain function pointer that a variadic call needs.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace velquor::test
