"""Several Python threads compiling phases at once get the results of a lone thread."""

import random
import threading

import vantle_exchange as vx


def random_phase(seed):
    generator = random.Random(seed)
    transfers = []
    for index in range(12):
        sender = generator.randrange(1472)
        receivers = generator.sample([t for t in range(1472) if t != sender], generator.randint(1, 4))
        transfers.append({
            "from": sender,
            "to": receivers,
            "words": generator.randint(1, 200),
            "source_address": 0x50000,
            "destination_address": 0x60000 + 0x1000 * index,
            "not_before": generator.randrange(100),
        })
    return transfers


def fingerprint(phase):
    return (
        phase.event_cycles,
        {tile: words.tolist() for tile, words in phase.programs.items()},
        [(p.offset, p.timing.horizon) for p in phase.transfers],
    )


def test_threads_compile_the_same_phases():
    phases = [random_phase(seed) for seed in range(8)]
    expected = [fingerprint(vx.compile_phase(phase)) for phase in phases]
    results = {}
    failures = []

    def work(worker):
        try:
            for round_ in range(3):
                for index in range(len(phases)):
                    chosen = (index + worker + round_) % len(phases)
                    got = fingerprint(vx.compile_phase(phases[chosen]))
                    if got != expected[chosen]:
                        failures.append((worker, chosen))
            results[worker] = True
        except Exception as error:  # reported below, with the worker that saw it
            failures.append((worker, repr(error)))

    threads = [threading.Thread(target=work, args=(worker,)) for worker in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert len(results) == 6


def test_errors_from_threads_name_their_own_transfer():
    failures = []

    def work(index):
        transfers = [
            {"from": 0, "to": [5], "words": 8, "source_address": 0, "destination_address": 0}
        ] * index + [
            {"from": 1472, "to": [5], "words": 8, "source_address": 0, "destination_address": 0}
        ]
        for _ in range(20):
            try:
                vx.compile_phase(transfers)
                failures.append((index, "no error"))
            except vx.ExchangeError as error:
                if (str(error), error.transfer) != (f"transfers[{index}]: Tile(1472)", index):
                    failures.append((index, str(error)))

    threads = [threading.Thread(target=work, args=(index,)) for index in range(5)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
