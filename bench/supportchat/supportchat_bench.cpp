// What building the support transcript costs beside the least any ordering of the same
// history costs: 10,000 messages over 1,000 tickets, built whole as the page does on every
// change of the ticket list, against reading every date and sorting the messages by it.
#include "Views/Support/SupportChatBuilder.h"
#include "Views/Support/SupportDates.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kTickets = 1000;
constexpr int kMessagesPerTicket = 10;

const QString kWords[] = {"VPN", "не", "подключается", "после", "обновления", "сервер",
                          "Франкфурт", "пишет", "ошибку", "оплата", "прошла", "но",
                          "доступа", "нет", "спасибо", "проверьте", "пожалуйста", "конфиг"};

QString body(unsigned seed, int words, int lineEvery) {
    QString text;
    for (int w = 0; w < words; ++w) {
        if (w > 0) text += (lineEvery > 0 && w % lineEvery == 0) ? u'\n' : u' ';
        seed = seed * 1103515245u + 12345u;
        text += kWords[(seed >> 16) % std::size(kWords)];
    }
    return text;
}

QString report(int n) {
    return QStringLiteral("generated_at: 2024-05-06T10:00:00Z\nstatus: degraded\nreason: ") +
           QString::number(n % 7) + QStringLiteral("\ncheck.dns=ok\ncheck.https=fail");
}

// The service lists tickets newest first; each ticket's messages run oldest first over a
// few hours, in the three date forms the service sends. Every 20th message is an
// automatic report (often two in a row), every 50th repeats its predecessor a few
// seconds later, and a few bodies are long enough to be shortened.
QList<SupportTicket> history() {
    const QDateTime start(QDate(2023, 1, 1), QTime(8, 0), Qt::UTC);
    QList<SupportTicket> tickets;
    tickets.reserve(kTickets);
    for (int t = kTickets - 1; t >= 0; --t) {
        SupportTicket ticket;
        ticket.id = QStringLiteral("ticket-%1").arg(t);
        ticket.subject = QStringLiteral("Вопрос %1").arg(t);
        ticket.status = t % 4 == 0 ? QStringLiteral("closed") : QStringLiteral("open");
        ticket.source = QStringLiteral("macos-native");
        const QDateTime opened = start.addSecs(qint64(t) * 8 * 3600);
        ticket.createdAt = opened.toString(Qt::ISODate);
        ticket.updatedAt = ticket.createdAt;
        QList<SupportMessage> messages;
        for (int m = 0; m < kMessagesPerTicket; ++m) {
            const int n = t * kMessagesPerTicket + m;
            const QDateTime when = opened.addMSecs(qint64(m) * 17 * 60 * 1000 + (n * 379) % 1000);
            QString createdAt;
            switch (n % 3) {
                case 0: createdAt = when.toString(Qt::ISODateWithMs); break;
                case 1: createdAt = when.toString(Qt::ISODate); break;
                default: createdAt = when.toOffsetFromUtc(3 * 3600).toString(Qt::ISODate); break;
            }
            SupportMessage message;
            message.id = QStringLiteral("msg-%1").arg(n);
            message.ticketId = ticket.id;
            message.sender = m % 2 ? QStringLiteral("admin") : QStringLiteral("user");
            message.createdAt = createdAt;
            if (n % 20 == 0 || n % 20 == 1) {
                message.body = report(n);
            } else if (n % 50 == 7 && !messages.isEmpty()) {
                message.body = messages.last().body.toUpper() + u'\n';
                message.sender = messages.last().sender;
                message.createdAt = SupportDateParser::parse(messages.last().createdAt)
                                        ->addSecs(4)
                                        .toString(Qt::ISODate);
            } else if (n % 97 == 0) {
                message.body = body(n, 120, 9);
            } else {
                message.body = body(n, 4 + n % 30, n % 5 == 0 ? 6 : 0);
            }
            messages.append(message);
        }
        ticket.message = messages.first().body;
        ticket.messages = messages;
        tickets.append(ticket);
    }
    return tickets;
}

const QList<SupportTicket>& tickets() {
    static const QList<SupportTicket> list = history();
    return list;
}

void BM_BuildTranscript(benchmark::State& state) {
    for (auto _ : state) {
        auto items = SupportChatBuilder::items(tickets());
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTickets * kMessagesPerTicket);
}
BENCHMARK(BM_BuildTranscript)->Unit(benchmark::kMillisecond);

// The plain sort: the same messages gathered, every date read once, a stable sort by it.
void BM_SortMessagesByDate(benchmark::State& state) {
    struct Dated {
        SupportMessage message;
        qint64 time;
    };
    for (auto _ : state) {
        std::vector<Dated> all;
        all.reserve(kTickets * kMessagesPerTicket);
        for (const auto& ticket : tickets()) {
            for (const auto& message : *ticket.messages) {
                const auto date = SupportDateParser::parse(message.createdAt);
                all.push_back({message, date ? date->toMSecsSinceEpoch() : 0});
            }
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const Dated& a, const Dated& b) { return a.time < b.time; });
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTickets * kMessagesPerTicket);
}
BENCHMARK(BM_SortMessagesByDate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
