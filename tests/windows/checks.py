"""The tally of the Windows scripts' checks: one line per check, counted."""


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, what, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok:", what)
        else:
            self.failed += 1
            print("FAILED:", what, detail)
