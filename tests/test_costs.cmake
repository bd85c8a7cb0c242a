# Read by ctest in each folder with discovered GoogleTest cases, after they are
# known (their names exist only at test time; other tests carry COST where they
# are added). Seconds the slow ones take on a quiet machine: a parallel run
# starts the longest first, so it does not end waiting on one that began last.
# A test not named here is short; a stale figure costs time, never a result.
set(mx_test_costs
  # Real deadlines, waited out in full.
  SupervisorTest.NeverAnswersTimesOutOnTheRealDeadline 61
  SupervisorDeadline.HostileBackendsTimeOut 25
  SupervisorSquatter.AnswersFromAStrangerAreNeverHandedOver 12
  SupervisorTest.ExitThenTwoTimeOutsKeepsTheExitText 11
  SupervisorTest.HealthyAfterThreeSeconds 4
  SupervisorTest.NeverAnswersTimesOutThreeTimes 4
  SupervisorTest.UnquotedOkNeverPassesAndTimesOut 4
  ProbeHealth.SlowServersEndAtTheDeadline 3
  ProbeHealth.AnswersAndHowTheyEnd 3
  # Windows that wait for page loads, crashes and reloads.
  gtk.Handover.AsksAgainWhenTheBackendsPageIsLost 25
  gtk.CrashedPage.CrashLoopStopsAfterThreeReloadsIn30Seconds 21
  gtk.Handover.GivesUpOnAPageThatAlwaysFails 18
  gtk.PageChannel.AnIPv6PageIsLeftToThePolicy 15
  gtk.Handover.ReachesThePageWhileTheFirstPageIsMidLoad 15
  gtk.PageChannel.ABurstOfClearLoginCallsRunsOneJobAtATime 15
  gtk.CrashedPage.ReloadsTheBackendsPage 15
  gtk.CrashedPage.ComesBackAfterTheBlankFileLinkCrash 14
  gtk.PageChannel.ReplyObjectsAreReleasedOnTheUiThread 14
  gtk.CrashedPage.ComesBackAndStillTakesEvalAndNavigate 13
  gtk.MainWindow.NavigateAndEvalFromAnotherThread 12
  # Under Wine.
  EnsureRuntime.RegThatCannotStartCountsAsAbsent 27
  EnsureRuntime.NoInstallerFolderStartsNothingElse 25
  WindowsDesktop.OpenHandsThePathToTheShell 22
  EnsureRuntime.FolderNamedLikeTheBootstrapperRunsTheOfflineInstaller 20
  EnsureRuntime.AnyValueCountsEvenZeroVersion 14
  EnsureRuntime.CurrentUserOnlyTakesThreeQueries 12
  EnsureRuntime.NoKeyRunsTheBootstrapperAfterThreeQueries 8)
# Names of other folders' tests are passed over.
while(mx_test_costs)
  list(POP_FRONT mx_test_costs mx_name mx_cost)
  set_tests_properties("${mx_name}" PROPERTIES COST ${mx_cost})
endwhile()
